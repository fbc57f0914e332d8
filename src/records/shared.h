#pragma once
// Value types that let many records hold one copy of what they have in common: a text that
// is shared when copied (team names, dates and scores repeat across every head-to-head and
// form list of a day) and an immutable shared list (every match of a league carries the same
// standings table). Both read like the std::string / std::vector they stand for.

#include <atomic>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tp {

/// An immutable text whose copies share one buffer (a reference count, no allocation per
/// copy); the empty text holds nothing. Reads as const std::string& and std::string_view,
/// compares like a string, takes any text on assignment.
class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(std::string_view text);
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(std::string&& text);
    SharedText(const char* text) : SharedText(std::string_view(text)) {}
    SharedText(const SharedText& other) noexcept : node_(other.node_) { retain(); }
    SharedText(SharedText&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText(other).swap(*this);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedText() { release(); }

    const std::string& str() const noexcept;
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }
    const char* c_str() const noexcept { return str().c_str(); }
    const char* data() const noexcept { return str().data(); }
    std::size_t size() const noexcept { return str().size(); }
    bool empty() const noexcept { return node_ == nullptr; }

    /// The same buffer as `other` (not only the same characters).
    bool shares_with(const SharedText& other) const noexcept { return node_ && node_ == other.node_; }
    void swap(SharedText& other) noexcept { std::swap(node_, other.node_); }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.node_ == b.node_ || a.str() == b.str();
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        return std::string_view(a) <=> std::string_view(b);
    }
    // Any other text compares as it is: no SharedText is made for it.
    template <class S>
        requires(std::is_convertible_v<const S&, std::string_view> && !std::is_same_v<S, SharedText>)
    friend bool operator==(const SharedText& a, const S& b) noexcept {
        return std::string_view(a) == std::string_view(b);
    }
    template <class S>
        requires(std::is_convertible_v<const S&, std::string_view> && !std::is_same_v<S, SharedText>)
    friend std::strong_ordering operator<=>(const SharedText& a, const S& b) noexcept {
        return std::string_view(a) <=> std::string_view(b);
    }

private:
    struct Node {
        std::atomic<std::size_t> refs{1};
        std::string text;
    };
    friend class RecordSharing;
    explicit SharedText(Node* node) noexcept : node_(node) {}
    void retain() const noexcept {
        if (node_) node_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept;

    Node* node_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

/// A list that copies share until one of them is changed (the changed copy gets its own
/// list first). The read side is that of a const std::vector, and it reads as one.
template <class T>
class SharedList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using const_reference = const T&;
    using reference = const T&;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;

    SharedList() noexcept = default;
    SharedList(std::vector<T> items)
        : list_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}
    SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

    const std::vector<T>& vector() const noexcept { return list_ ? *list_ : empty_list(); }
    operator const std::vector<T>&() const noexcept { return vector(); }

    const_iterator begin() const noexcept { return vector().begin(); }
    const_iterator end() const noexcept { return vector().end(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    size_type size() const noexcept { return list_ ? list_->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    const T& operator[](size_type i) const { return (*list_)[i]; }
    const T& at(size_type i) const { return vector().at(i); }
    const T& front() const { return list_->front(); }
    const T& back() const { return list_->back(); }

    void push_back(T item) { edit().push_back(std::move(item)); }
    template <class... A>
    T& emplace_back(A&&... args) {
        return edit().emplace_back(std::forward<A>(args)...);
    }
    void clear() noexcept { list_.reset(); }
    /// The list to change in place: this copy's own, copied first when another shares it.
    std::vector<T>& edit() {
        if (!list_) {
            list_ = std::make_shared<std::vector<T>>();
        } else if (list_.use_count() != 1) {
            list_ = std::make_shared<std::vector<T>>(*list_);
        } else {
            // The last other owner may have just let go on another thread: see its reads
            // finished before the list changes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *list_;
    }

    /// The same list as `other` (not only equal rows).
    bool shares_with(const SharedList& other) const noexcept { return list_ && list_ == other.list_; }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        return a.list_ == b.list_ || a.vector() == b.vector();
    }
    friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.vector() == b; }

private:
    static const std::vector<T>& empty_list() noexcept {
        static const std::vector<T> empty;
        return empty;
    }
    std::shared_ptr<std::vector<T>> list_;
};

}  // namespace tp
