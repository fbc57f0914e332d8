# The peer of BM_TableFillVsWish: bare Tk filling a ttk::treeview with the rows the program
# showed. argv: the rows file (per line a Tcl list: values, tags), the columns file (per line
# a Tcl list: id, width, anchor), the tags file (per line a Tcl list: tag, option, value ...),
# the window geometry. Prints the milliseconds from the first insert until the table is drawn.
lassign $argv rows_file columns_file tags_file geometry
wm geometry . $geometry
ttk::style theme use clam
set ids {}
set f [open $columns_file]
fconfigure $f -encoding utf-8
while {[gets $f line] >= 0} { lappend columns $line; lappend ids [lindex $line 0] }
close $f
ttk::treeview .t -columns $ids -show headings -selectmode browse
foreach c $columns {
    lassign $c id width anchor
    .t heading $id -text $id
    .t column $id -width $width -anchor $anchor
}
set f [open $tags_file]
fconfigure $f -encoding utf-8
while {[gets $f line] >= 0} { .t tag configure {*}$line }
close $f
pack .t -fill both -expand 1
set rows {}
set f [open $rows_file]
fconfigure $f -encoding utf-8
while {[gets $f line] >= 0} { lappend rows $line }
close $f
update
set t0 [clock microseconds]
foreach r $rows { .t insert {} end -values [lindex $r 0] -tags [lindex $r 1] }
update idletasks
puts [expr {([clock microseconds] - $t0) / 1000.0}]
exit
