#pragma once
// The texts of the help and About pages and the help search. Plain text functions (no Tk):
// the tabs only put what these return into their widgets.

#include <string>
#include <string_view>
#include <vector>

namespace tp {

/// One help topic: its title and its body of questions and answers (the body begins and
/// ends with a line break).
struct FaqTopic {
    std::string_view title;
    std::string_view body;
};

/// The help topics in display order.
const std::vector<FaqTopic>& FAQ_BLOCKS();

/// Rule lines of heavy box-drawing characters: 67 above and below a topic title, 51 in the
/// help header and the About text.
std::string faq_topic_rule();
std::string header_rule();

/// The text of one topic as the help page shows it: rule, "🔹 " and the title, rule, the
/// body as stored, and one more line break.
std::string _faq_block_text(std::string_view title, std::string_view body);

/// The whole help as one text: its header and every topic, whatever is being searched.
std::string _get_faq_content();

/// What the help page shows for a search text.
struct FaqView {
    std::string content;
    /// Topics shown (0 for the not-found notice; every topic for an empty query).
    int shown = 0;
    /// The text of the status label beside the search row.
    std::string status;
    /// The whole shown text gets the highlight style (a query with at least one topic).
    bool highlight = false;
};

/// Narrows `topics` to those whose title or body contains the search text. The text is
/// stripped of white space at both ends and lower-cased; it is then matched as a plain
/// substring of the lower-cased title and body (no pattern syntax).
FaqView render_faq(const std::vector<FaqTopic>& topics, std::string_view search);

/// The fixed text of the About page.
std::string _get_about_content();

}  // namespace tp
