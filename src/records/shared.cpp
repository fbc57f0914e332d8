/*
 * Keeps one heap node per text with a count of its holders; empty text has no node, so a null
 * pointer means empty.
 */
#include "records/shared.h"

#include <ostream>

namespace tp {

SharedText::SharedText(std::string_view text) {
    if (!text.empty()) node_ = new Node{{1}, std::string(text)};
}

SharedText::SharedText(std::string&& text) {
    if (!text.empty()) node_ = new Node{{1}, std::move(text)};
}

const std::string& SharedText::str() const noexcept {
    static const std::string empty;
    return node_ ? node_->text : empty;
}

void SharedText::release() noexcept {
    // Whoever drops the last reference deletes; acq_rel makes earlier releases visible first.
    if (node_ && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
    node_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

}  // namespace tp
