# The peer of BM_StartToLastRowDrawnVsWish: bare Tk starting with a table of cached rows.
# It maps a window of the program's size with a ttk::treeview of the program's columns and
# tags, reads its rows (per line a Tcl list: values, tags), inserts them, and prints "drawn"
# once the idle redraw after the last row is done. argv: the rows file, the columns file (per
# line a Tcl list: id, heading, width, anchor), the tags file (per line a Tcl list: tag,
# option, value), the table's size in the program's window (WIDTHxHEIGHT).
lassign $argv rows_file columns_file tags_file table_size
wm title . "Tablora peer"
wm geometry . 1600x950
ttk::style theme use clam
proc read_lines {file} {
    set f [open $file]
    fconfigure $f -encoding utf-8
    set lines {}
    while {[gets $f line] >= 0} { lappend lines $line }
    close $f
    return $lines
}
set columns [read_lines $columns_file]
set ids {}
foreach c $columns { lappend ids [lindex $c 0] }
ttk::treeview .t -columns $ids -show headings -selectmode browse
foreach c $columns {
    lassign $c id heading width anchor
    .t heading $id -text $heading
    .t column $id -width $width -anchor $anchor
}
foreach line [read_lines $tags_file] { .t tag configure {*}$line }
lassign [split $table_size x] tw th
place .t -x 8 -y 100 -width $tw -height $th
# Mapped and drawn empty first, as the program's window is before its cache is read.
tkwait visibility .t
update idletasks
foreach r [read_lines $rows_file] { .t insert {} end -values [lindex $r 0] -tags [lindex $r 1] }
update idletasks
puts drawn
flush stdout
vwait forever
