# Reads a record's performance.md and prints the rates of its "Every operation and size" tables,
# one line per operation and size, sorted by operation so that each forms one run of lines:
#   operation  bytes  blowpipe-MB/s  fastest-peer-MB/s  fastest-peer
# The fastest peer is the fastest column whose name does not start with "blowpipe" (its other
# kernels and forms are blowpipe too); a size without a peer gets "-" there. Rows in other units
# (Init's microseconds) are left out. Records made before any .dat file was kept feed the
# combined plot this way, and so does every record since, from the same text.
#
# Usage: awk -f bench/record_data.awk performance.md
function trim(text) {
  gsub(/^[ \t]+|[ \t]+$/, "", text)
  return text
}
function bytes(size, number, unit) {
  number = size; sub(/ .*/, "", number)
  unit = size; sub(/^[^ ]* */, "", unit)
  if (unit == "B") return number
  if (unit == "KiB") return number * 1024
  if (unit == "MiB") return number * 1048576
  if (unit == "GiB") return number * 1073741824
  return ""
}
function rate(cell) {
  if (cell !~ /MB\/s/) return ""
  cell = trim(cell)
  sub(/[^0-9.].*/, "", cell)
  return cell
}
/^### / { within = ($0 == "### Every operation and size"); next }
!within { next }
/^##### / { operation = substr($0, 7); columns = 0; next }
/^\| *size *\|/ {
  columns = split($0, names, "|")
  for (i = 1; i <= columns; i++) names[i] = trim(names[i])
  next
}
/^\|/ && columns > 0 && operation != "" {
  split($0, cells, "|")
  size = bytes(trim(cells[2]))
  if (size == "") next
  own = ""; best = ""; best_name = "-"
  for (i = 3; i < columns; i++) {
    value = rate(cells[i])
    if (value == "") continue
    if (names[i] == "blowpipe") own = value
    else if (names[i] !~ /^blowpipe/ && (best == "" || value + 0 > best + 0)) {
      best = value; best_name = names[i]
    }
  }
  if (own == "") next
  printf "%s\t%s\t%s\t%s\t%s\n", operation, size, own, (best == "" ? "NaN" : best), best_name | "sort -t '\t' -k1,1 -k2,2n"
}
