# The recorded runs side by side: one panel per library operation, and in it, for each CPU kind,
# blowpipe's median throughput (solid) and the fastest peer's at each size (dashed), one colour
# per kind. bench/plot_records.sh calls it with the data it derives from each record:
#   gnuplot -e "files='A.tsv B.tsv'; kinds='kind-a kind-b'; output='FILE.svg'" bench/records.gp
if (!exists("files") || !exists("kinds") || !exists("output")) {
  print "usage: gnuplot -e \"files='A.tsv ...'; kinds='kind-a ...'; output='FILE.svg'\" records.gp"
  exit status 2
}
operations = "EncryptECB DecryptECB EncryptCBC DecryptCBC EncryptCFB8 DecryptCFB8 Sha1 Base64Encode Base64Decode"
kind_colours = "#1f5fbf #d2461e #2a9d3a #8e44ad #b8860b"

set terminal svg size 1500,1400 dynamic noenhanced font "sans,11"
set output output
set datafile separator "\t"
set datafile commentschars "#"
set multiplot layout 3,3 title "blowpipe (solid) and the fastest peer at each size (dashed) on each recorded CPU kind: median MB/s against input size, both axes logarithmic"
set logscale xy
set xrange [40:200000000]
# 16 MiB (Base64 only) gets a tick without a label, which would run into 64 MiB's.
set xtics ("64 B" 64, "4 KiB" 4096, "1 MiB" 1048576, "" 16777216, "64 MiB" 67108864)
set format y "%g"
set grid xtics ytics mytics
set key outside below maxcols 2 font ",10"
set ylabel "MB/s"

# Every record's file holds every operation, each in one run of lines; a panel keeps its own
# rows and leaves the others undefined.
do for [operation in operations] {
  set title operation
  plot for [k = 1:words(files)] word(files, k) \
         using 2:(strcol(1) eq operation ? $3 : NaN) with linespoints dt 1 lw 2 pt 7 ps 0.6 \
         lc rgb word(kind_colours, (k - 1) % 5 + 1) title "blowpipe, " . word(kinds, k), \
       for [k = 1:words(files)] word(files, k) \
         using 2:(strcol(1) eq operation ? $4 : NaN) with linespoints dt 2 lw 1.5 pt 6 ps 0.7 \
         lc rgb word(kind_colours, (k - 1) % 5 + 1) title "fastest peer, " . word(kinds, k)
}
unset multiplot
