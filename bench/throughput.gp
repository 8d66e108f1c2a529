# Throughput against input size: one panel per library operation, one line per implementation,
# drawn from the .dat files that bench_library and bench_filter write. bench/run.sh calls it:
#   gnuplot -e "results='DIR'; output='FILE.svg'" bench/throughput.gp   (or FILE.png)
# The filters' end-to-end rates over their input join the DecryptCFB8 panel as single points.
if (!exists("results") || !exists("output")) {
  print "usage: gnuplot -e \"results='DIR'; output='FILE.svg'\" throughput.gp"
  exit status 2
}
operations = "EncryptECB DecryptECB EncryptCBC DecryptCBC EncryptCFB8 DecryptCFB8 Sha1 Base64Encode Base64Decode"

# SVG for the repository; a name ending in .png gives a bitmap instead.
if (output[strlen(output) - 3:] eq ".png") {
  set terminal pngcairo size 1500,1400 noenhanced font "sans,10"
} else {
  set terminal svg size 1500,1400 dynamic noenhanced font "sans,11"
}
set output output
set datafile commentschars "#"
set multiplot layout 3,3 title "blowpipe and its peers: median throughput against input size (MB/s = 10^6 bytes per second, both axes logarithmic)"
set logscale xy
set xrange [40:400000000]
set xtics ("64 B" 64, "4 KiB" 4096, "1 MiB" 1048576, "16 MiB" 16777216, "64 MiB" 67108864, "256 MiB" 268435456)
set format y "%g"
set grid xtics ytics mytics
set key outside below maxcols 3 font ",10"
set ylabel "MB/s"

# Variables must not be named like plot styles ("lines", "points"): gnuplot would read them so.
do for [operation in operations] {
  line_file = results . "/library-" . operation . ".dat"
  mark_file = results . "/filter-" . operation . ".dat"
  if (system("test -s '" . line_file . "' && echo 1 || echo 0") + 0 == 1) {
    stats line_file using 1 nooutput
    line_count = STATS_blocks
    set title operation
    if (system("test -s '" . mark_file . "' && echo 1 || echo 0") + 0 == 1) {
      stats mark_file using 1 nooutput
      mark_count = STATS_blocks
      plot for [i = 0:line_count - 1] line_file index i using 1:2 with linespoints lw 2 pt 7 ps 0.6 title columnheader(1), \
           for [j = 0:mark_count - 1] mark_file index j using 1:2 with points pt 5 + 2 * j ps 1.6 title columnheader(1)
    } else {
      plot for [i = 0:line_count - 1] line_file index i using 1:2 with linespoints lw 2 pt 7 ps 0.6 title columnheader(1)
    }
  }
}
unset multiplot
