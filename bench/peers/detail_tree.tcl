# detail_tree_lines W STRIP: the widget tree under W as a list of lines that compare between
# two interpreters: path (with STRIP cut from the front), class, manager, the options that
# make the look (a font as the font it resolves to), the pack options, a notebook's pages
# and a text widget's content. Sourced by the program's interpreter in the detail benchmark
# and by its wish peer, so both trees are checked to be the same before they are timed.
proc detail_tree_lines {w strip} {
    set cut [string length $strip]
    set line [list [string range $w $cut end] [winfo class $w] [winfo manager $w]]
    foreach opt {-text -background -foreground -font -width -height -wraplength -justify
                 -anchor -relief -wrap -state -style -orient -highlightthickness} {
        if {[catch {$w cget $opt} v]} continue
        # A font by what it is: "bold" and "bold roman", "10" and "10 normal" are one font.
        if {$opt eq "-font" && $v ne ""} { set v [font actual $v] }
        lappend line $opt $v
    }
    if {[winfo manager $w] eq "pack"} {
        set info [pack info $w]
        dict set info -in [string range [dict get $info -in] $cut end]
        lappend line pack $info
    }
    if {[winfo class $w] eq "TNotebook"} {
        foreach t [$w tabs] { lappend line tab [string range $t $cut end] [$w tab $t -text] }
    }
    if {[winfo class $w] eq "Text"} { lappend line content [$w get 1.0 end-1c] }
    set lines [list $line]
    foreach c [winfo children $w] { lappend lines {*}[detail_tree_lines $c $strip] }
    return $lines
}
