/*
 * Builds two HTML pages as plain strings for tests of the code that reads the results site. The
 * day page is one raw literal with two host roots spliced into its links. The match page is put
 * together from short rows, grouped into one tab per team. Nothing is fetched or stored, so the
 * same arguments give the same text on each call. Readers find things by class name and by
 * position in a row, so the order of names and scores matters as much as the values.
 */
#pragma once
// Pages of the basketball results site as the readers expect them: one day page and one
// match page, small enough to read, each row there for a reason (see the comments).

#include <string>

namespace tp::test {

/// A day page. `base` is the site root, `other` a root on another host.
inline std::string bb_day_page(const std::string& base, const std::string& other = "http://other.invalid") {
    return R"(<!DOCTYPE html><html><head><title>Баскетбол</title>
<script>var x = "<div class='game-line'><a class='game-line__teams' href='/fake'></a></div>";</script></head>
<body>
<div class="games-list-by-league">
  <div class="league-list-head__name"><span>Флаг</span> <a href="/l/a">Лига&nbsp;А</a></div>
  <div class="game-line" data-type="upcoming">
    <div class="game-line__status"> 20.30 </div>
    <a class="game-line__teams" href="/ru/basketball/game/alpha-beta/">
      <span class="game-line__team">Alpha <!-- comment --><script>bad()</script>(Kaz)</span>
      <span class="game-line__team">Beta</span>
    </a>
  </div>
  <!-- finished: team 2 marked as the winner, score elements outside the link -->
  <div class="game-line extra" data-type="ended">
    <div class="game-line__status">Завершен</div>
    <a class="game-line__teams" href=")" + base + R"(/ru/basketball/game/gamma-delta/">
      <span class="game-line__team">Gamma</span>
      <span class="game-line__team game-line__team-winner">Delta</span>
    </a>
    <span class="game-line__score-sum">85</span><span class="game-line__score-sum">90</span>
  </div>
  <!-- the same game again: the first record is kept -->
  <div class="game-line" data-type="live">
    <a class="game-line__teams" href="/ru/basketball/game/alpha-beta/">
      <span class="game-line__team">Dup1</span><span class="game-line__team">Dup2</span>
    </a>
  </div>
  <div class="game-line" data-type="upcoming"><span class="game-line__team">No</span><span class="game-line__team">Link</span></div>
  <div class="game-line" data-type="upcoming"><a class="game-line__teams" href="">
    <span class="game-line__team">Empty</span><span class="game-line__team">Href</span></a></div>
  <div class="game-line" data-type="upcoming"><a class="game-line__teams" href="/ru/basketball/game/one/">
    <span class="game-line__team">Only one</span></a></div>
  <div class="game-line" data-type="upcoming"><a class="game-line__teams" href="file:///etc/passwd">
    <span class="game-line__team">File</span><span class="game-line__team">Link</span></a></div>
  <div class="game-line" data-type="upcoming"><a class="game-line__teams" href=")" + other + R"(/ru/basketball/game/x/">
    <span class="game-line__team">Other</span><span class="game-line__team">Host</span></a></div>
</div>
<div class="games-list-by-league">
  <div class="league-list-head__name">  Лига
     Б </div>
  <!-- both marked: team 1 wins; one score text empty; a time inside the status text -->
  <div class="game-line" data-type="live">
    <div class="game-line__status">3&#8209;я четв. 19:05 19:05</div>
    <a class="game-line__teams" href="game/eps-zeta">
      <span class="game-line__team game-line__team-winner">Epsilon</span>
      <span class="game-line__team game-line__team-winner">Zeta</span>
    </a>
    <span class="game-line__score-sum">85</span><span class="game-line__score-sum"> </span>
  </div>
  <div class="game-line">
    <a class="game-line__teams" href="/ru/basketball/game/eta-theta/">
      <span class="game-line__team">Eta</span><span class="game-line__team">Theta</span>
    </a>
    <span class="game-line__score-sum"></span><span class="game-line__score-sum"></span>
  </div>
</div>
<div class="games-list-by-league">
  <div class="game-line" data-type="ended">
    <div class="game-line__status">Перерыв</div>
    <a class="game-line__teams" href="/ru/basketball/game/iota-kappa/">
      <span class="game-line__team">Iota</span><span class="game-line__team">Kappa</span>
    </a>
    <span class="game-line__score-sum">70</span>
  </div>
</div>
</body></html>)";
}

/// A match page of Alpha (team 1, tab "t1") against Beta (team 2, tab "t2").
inline std::string bb_match_page() {
    // Arguments come as name, points, name, points, but the markup holds both names first and then
    // both scores, so a score belongs to a team by position alone. Text goes in unescaped, so an
    // argument must already be valid HTML.
    auto row = [](const std::string& a, const std::string& pa, const std::string& b, const std::string& pb) {
        return "<div class=\"game-line\"><span class=\"game-line__team\">" + a +
               "</span><span class=\"game-line__team\">" + b + "</span><span class=\"game-line__score-sum\">" + pa +
               "</span><span class=\"game-line__score-sum\">" + pb + "</span></div>\n";
    };
    // Seen from Alpha, the second row reads 75 scored and 70 conceded, because the scores follow
    // the order of the names. The hand-written row has two scores but one name, which `row` cannot
    // produce. In the last row Omega's 77 keeps the game apart from the 0:0 one that counts as not
    // played.
    std::string t1 = row("Alpha", "90", "Beta", "80")       // meeting, in both tabs
                     + row("Gamma", "70", "Alpha (Kaz)", "75")  // team 1 second in the row
                     + row("Alpha", "0", "Delta", "0")       // not played: skipped
                     + row("Epsilon", "1050", "Zeta", "99")  // not team 1's game: skipped
                     + row("Alpha", "80", "Beta", "80")      // level meeting
                     + "<div class=\"game-line\"><span class=\"game-line__team\">Alpha</span>"
                       "<span class=\"game-line__score-sum\">1</span><span class=\"game-line__score-sum\">2</span></div>\n"
                     + row("Alpha", "—", "Omega", "77");     // a dash reads as 0 points
    // Together the tabs hold five different meetings, from Alpha's side 90:80, 80:80, 88:88, 70:95
    // and 81:77. That makes two wins for Alpha, two level games and one win for Beta. Changing a
    // score in the shared first row of one tab only would turn it into a sixth meeting.
    std::string t2 = row("Alpha", "90", "Beta", "80")       // the same meeting: counted once
                     + row("Beta", "88", "Alpha", "88")      // level, only here: no team-1 win
                     + row("Alpha", "70", "Beta", "95")
                     + row("Beta", "1050", "Kappa", "60")    // four digits: the first three count
                     + row("Beta", "77", "Alpha", "81");     // only here: a team-1 win
    // The block before the real second tab carries the same data-id but a longer class name. A
    // reader that matched the class by prefix, or took the first element with that id, would pick
    // up the Beta and Decoy row.
    return "<html><body><div class=\"game-head\">Alpha - Beta</div>"
           "<div class=\"game-tabs__description\" data-id=\"t1\">" + t1 + "</div>"
           "<div class=\"game-tabs__description-x\" data-id=\"t2\"><div class=\"game-line\">"
           "<span class=\"game-line__team\">Beta</span><span class=\"game-line__team\">Decoy</span>"
           "<span class=\"game-line__score-sum\">1</span><span class=\"game-line__score-sum\">2</span></div></div>"
           "<div class=\"game-tabs__description\" data-id=\"t2\">" + t2 + "</div></body></html>";
}

}  // namespace tp::test
