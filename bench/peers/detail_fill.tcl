# The peer of BM_FootballFillVsWish and BM_FootballSelectionVsWish: bare Tk building the
# football detail panel's widget tree (same classes, names, options, fonts, styles and
# packing) and refilling it with the values the program showed, the plain way: every fill
# destroys the loading label, configures every value label with its text (and, where the
# program sets one, its colour) and replaces the commentary (state normal, delete, insert,
# state disabled). With a table in the data, a treeview with the program's columns, rows and
# tags stands left of the panel, and each timed step starts at its selection: the loading
# label is made at once and the fill runs one `after 1` later. Every step ends at
# `update idletasks`.
#
# Fonts are written as the program's zoom leaves them at start (family, size, weight, slant).
#
# argv: the data file (one Tcl dict, UTF-8: geometry, fonts, colours, styles, fills), the
# number of untimed and of timed fills, the file that receives the built tree (see
# detail_tree.tcl). Prints the milliseconds of each timed fill on one line.
lassign $argv data_file warmup timed tree_file
source [file join [file dirname [info script]] detail_tree.tcl]
set f [open $data_file]
fconfigure $f -encoding utf-8
set data [read $f]
close $f
set fills [dict get $data fills]
foreach k {bg_base bg_card text_primary text_muted accent_success accent_danger accent_warning
           accent_v10 root_bg} { set $k [dict get $data colours $k] }
lassign [dict get $data fonts] ui mono

ttk::style theme use clam
foreach {style conf map} [dict get $data styles] {
    if {[llength $conf]} { ttk::style configure $style {*}$conf }
    if {[llength $map]} { ttk::style map $style {*}$map }
}
. configure -background $root_bg
lassign [split [dict get $data geometry] x] pw ph
set table [dict exists $data table]
if {$table} {
    set tb [dict get $data table]
    set ids {}
    foreach c [dict get $tb columns] { lappend ids [lindex $c 0] }
    lassign [split [dict get $tb geometry] x] tw th
    frame .left
    set tv .left.t
    ttk::treeview $tv -columns $ids -show headings -selectmode browse \
        -yscrollcommand [list .left.vsb set] -xscrollcommand [list .left.xsb set]
    foreach c [dict get $tb columns] {
        lassign $c id heading width anchor stretch minwidth
        $tv heading $id -text $heading
        $tv column $id -width $width -anchor $anchor -stretch $stretch -minwidth $minwidth
    }
    foreach tag [dict get $tb tags] { $tv tag configure {*}$tag }
    foreach r [dict get $tb rows] { $tv insert {} end -id [lindex $r 0] -values [lindex $r 1] -tags [lindex $r 2] }
    ttk::scrollbar .left.vsb -orient vertical -command [list $tv yview]
    ttk::scrollbar .left.xsb -orient horizontal -command [list $tv xview]
    pack .left.vsb -side right -fill y
    pack $tv -side left -fill both -expand 1
    pack propagate .left 0
    .left configure -width [expr {$tw + [winfo reqwidth .left.vsb]}] -height $th
    pack .left -side left -fill y
    wm geometry . [expr {$tw + [winfo reqwidth .left.vsb] + $pw}]x[expr {max($th, $ph)}]
} else {
    wm geometry . [dict get $data geometry]
}

# The outer notebook and its scrollable frame.
set nb .nb_football
ttk::notebook $nb -style Football.TNotebook
pack $nb -fill both -expand 1
set sf $nb.detail_sf
frame $sf
set c $sf.canvas
canvas $c -background $root_bg -highlightthickness 0 -yscrollcommand [list $sf.vsb set]
ttk::scrollbar $sf.vsb -orient vertical -style Vertical.TScrollbar -command [list $c yview]
set inner $c.inner
frame $inner -background $root_bg
$c create window 0 0 -window $inner -anchor nw
pack $c -side left -fill both -expand 1
pack $sf.vsb -side right -fill y
proc scroll_region {c} { $c configure -scrollregion [$c bbox all] }
bind $inner <Configure> [list scroll_region $c]
pack $sf -fill both -expand 1

label $inner.lbl_match_title -text "" -background $bg_base -foreground $text_primary -font [list $ui 14 bold roman]
label $inner.lbl_match_info -text "" -background $bg_base -foreground $text_muted -font [list $ui 10 normal roman]
set nbd $inner.nb_football_detail
ttk::notebook $nbd -style Football.TNotebook
pack $inner.lbl_match_title -pady {8 0}
pack $inner.lbl_match_info -pady 2
pack $nbd -fill both -expand 1 -pady 4
foreach {page title} {tab_ai "🤖 AI Анализ" tab_halves "⏱️ Таймы" tab_1x2 "📈 1X2 и Другое"} {
    frame $nbd.$page -background $bg_base
    $nbd add $nbd.$page -text $title
}

# Commentary page.
set af $nbd.tab_ai.frame
frame $af -background $bg_base
pack $af -fill both -expand 1 -padx 4 -pady 4
ttk::scrollbar $af.sb -orient vertical -command [list $af.ai_text yview]
text $af.ai_text -background $bg_base -foreground $text_primary -wrap word -font [list $mono 10 normal roman] \
    -relief flat -state disabled -yscrollcommand [list $af.sb set]
pack $af.sb -side right -fill y
pack $af.ai_text -side left -fill both -expand 1
set ai $af.ai_text

# Halves page.
set hf $nbd.tab_halves.frame
frame $hf -background $bg_base
pack $hf -fill both -expand 1 -padx 4 -pady 4
foreach {code caption} {1st "Первый тайм" 2nd "Второй тайм"} {
    set lf $hf.half_$code
    labelframe $lf -text $caption -background $bg_card -foreground $text_primary -font [list $ui 10 bold roman]
    pack $lf -fill x -pady 4
    set n 0
    foreach line {0.5 1.0 1.5} {
        set row $lf.row$n
        incr n
        frame $row -background $bg_card
        pack $row -fill x -padx 4 -pady 2
        label $row.cap -text "Тотал $line" -background $bg_card -foreground $text_primary -width 10
        label $row.over -text "" -background $bg_card -foreground $accent_success -width 8
        label $row.under -text "" -background $bg_card -foreground $accent_danger -width 8
        pack $row.cap -side left
        pack $row.over -side left -padx 8
        pack $row.under -side left
    }
}

# 1X2 and the rest.
set xf $nbd.tab_1x2.frame
frame $xf -background $bg_base
pack $xf -fill both -expand 1 -padx 4 -pady 4
foreach {key fg options pady} [list \
        lbl_1x2_rec $accent_warning [list -font [list $ui 12 bold roman]] 1 \
        lbl_1x2_prob $text_primary {} 0 \
        lbl_1x2_just $text_muted {-wraplength 420 -justify left} 1 \
        lbl_btts $text_primary {} 1 \
        lbl_handicap $text_primary {} 1 \
        lbl_tb15_strat $text_primary {} 1 \
        lbl_v10 $accent_v10 {-wraplength 420 -justify left} 1] {
    label $xf.$key -text "" -background $bg_base -foreground $fg {*}$options
    if {$pady} { pack $xf.$key -anchor w -pady 2 } else { pack $xf.$key -anchor w }
}
ttk::button $xf.btn_save -text "⭐ Сохранить в избранное" -style Secondary.TButton
pack $xf.btn_save -pady 8
label $inner.placeholder -text "⚽ Выберите матч из списка слева,\nчтобы увидеть детальный прогноз." \
    -background $bg_base -foreground $text_primary -font [list $ui 14 normal roman] -justify center
update

# The loading label, as the program's selection shows it.
set serial 0
set loading ""
proc show_loading {} {
    global inner ui accent_warning bg_base serial loading
    if {$loading ne ""} { destroy $loading }
    set loading $inner.loading[incr serial]
    label $loading -text "Загрузка данных..." -background $bg_base -foreground $accent_warning -font [list $ui 12]
    pack $loading -expand 1
}

# The fill itself: the loading label destroyed, every value written.
proc apply_fill {n} {
    global fills ai loading
    lassign [lindex $fills [expr {$n % [llength $fills]}]] labels text
    destroy $loading
    set loading ""
    foreach entry $labels { [lindex $entry 0] configure {*}[lrange $entry 1 end] }
    $ai configure -state normal
    $ai delete 1.0 end
    $ai insert 1.0 $text
    $ai configure -state disabled
}

# Fill: the loading label drawn before the clock starts, then the fill.
proc fill {n} {
    show_loading
    update
    set t0 [clock microseconds]
    apply_fill $n
    update idletasks
    set t [expr {([clock microseconds] - $t0) / 1000.0}]
    update
    return $t
}

# Selection: the row selected, the loading label shown and the fill deferred by 1 ms, as the
# program's selection does (a repeated selection of the current row does nothing).
set current ""
set pending ""
proc on_select {n} {
    global tv current pending
    set iid [lindex [$tv selection] 0]
    if {$iid eq $current} return
    set current $iid
    show_loading
    if {$pending ne ""} { after cancel $pending }
    set pending [after 1 [list render $iid $n]]
}
proc render {iid n} {
    global tv current pending
    set pending ""
    if {![$tv exists $iid] || $iid ne $current} return
    apply_fill $n
    set ::filled 1
}
proc select_fill {n} {
    global tv selections
    set iid [lindex $selections [expr {$n % [llength $selections]}]]
    set t0 [clock microseconds]
    $tv selection set $iid
    on_select $n
    vwait ::filled
    update idletasks
    set t [expr {([clock microseconds] - $t0) / 1000.0}]
    update
    return $t
}
if {$table} {
    set selections [dict get $data selections]
    bind $tv <<TreeviewSelect>> [list on_select -1]
    set step select_fill
} else {
    set step fill
}
for {set i 0} {$i < $warmup} {incr i} { $step $i }
set times {}
for {set j 0} {$j < $timed} {incr j} { lappend times [$step [expr {$warmup + $j}]] }
set f [open $tree_file w]
fconfigure $f -encoding utf-8
puts $f [join [detail_tree_lines $nb .] \n]
close $f
puts $times
exit
