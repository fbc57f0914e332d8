/*
 * Splits the list into contiguous ranges, has each range appended to its own string, and joins the
 * strings in list order between the array's brackets. Within a range, braces, brackets and
 * literals are appended directly while names, numbers, texts and JSON values go through
 * JsonTextWriter; both write to the same string, so the order of calls is the order of the bytes.
 * Nesting depth is passed down as a parameter, not tracked. Threads share only the records, which
 * they read, and write to separate slots, so no lock is needed.
 */
#include "services/match_cache_writer.h"

// The layout is to_json's member by member (same names, same order, same kinds), written
// with json_dump's own writer, so the two can be compared byte for byte in the tests. The
// model outputs (predictions, value figures, injuries) are JSON values already and go
// through the writer as they are.

#include <algorithm>
#include <exception>
#include <string_view>
#include <thread>

#include "app/threads.h"

namespace tp {
namespace {

// Below this many records per slice a thread costs more than it saves.
constexpr std::size_t kMinSlice = 200;
// Enough to take the save well below the disk's share; more only crowd a busy machine.
constexpr unsigned kMaxWorkers = 4;

JsonWriteOptions cache_options() {
    JsonWriteOptions o;
    // write_slice spells this indent out by hand as the two spaces before a record, so the two
    // must change together.
    o.indent = 2;
    return o;
}

// Appends to a string the caller owns, which must outlive the writer.
class RecordWriter {
public:
    explicit RecordWriter(std::string& out) : out_(out), w_(out, cache_options()) {}

    // `level` is the depth of the record's own braces. write_slice passes 1, so the member names
    // stand at level 2 and the members of `basic` at level 3.
    void match(const MatchFull& m, int level) {
        Members o{level};
        out_ += '{';
        key(o, "basic");
        basic(m.basic, level + 1);
        key(o, "h2h");
        list(m.h2h, level + 1);
        key(o, "standings");
        list(m.standings.vector(), level + 1);
        key(o, "home_form");
        list(m.home_form, level + 1);
        key(o, "away_form");
        list(m.away_form, level + 1);
        key(o, "odds");
        list(m.odds, level + 1);
        key(o, "odds_totals");
        list(m.odds_totals, level + 1);
        key(o, "prob_tb15");
        w_.real(m.prob_tb15);
        key(o, "value_1x2");
        w_.value(m.value_1x2, level + 1);
        key(o, "value_totals");
        w_.value(m.value_totals, level + 1);
        key(o, "value_handicap");
        w_.value(m.value_handicap, level + 1);
        key(o, "predictions");
        w_.value(m.predictions, level + 1);
        key(o, "_cached_lmbda");
        optional(m._cached_lmbda);
        key(o, "_xg");
        // The pair becomes a two-element array, first before second; without a value the member
        // stays, as null.
        if (m._xg) {
            const double pair[] = {m._xg->first, m._xg->second};
            list(std::vector<double>(pair, pair + 2), level + 1);
        } else {
            out_ += "null";
        }
        key(o, "injuries");
        list(m.injuries, level + 1);
        key(o, "last_home_avg_goals");
        optional(m.last_home_avg_goals);
        key(o, "last_away_avg_goals");
        optional(m.last_away_avg_goals);
        key(o, "sport");
        w_.string(m.sport);
        key(o, "prob_bb_total");
        w_.real(m.prob_bb_total);
        key(o, "prob_bb_winner");
        w_.real(m.prob_bb_winner);
        key(o, "prob_bb_handicap");
        w_.real(m.prob_bb_handicap);
        key(o, "bb_kelly");
        w_.real(m.bb_kelly);
        key(o, "bb_predictions");
        w_.value(m.bb_predictions, level + 1);
        end(o);
    }

private:
    // One object being written: its nesting level and whether a member is out yet.
    struct Members {
        int level;
        bool first = true;
    };

    // Puts the separator before every member except the first, so no comma is left trailing.
    // Exactly one value must be written after each call.
    void key(Members& o, std::string_view name) {
        if (!o.first) w_.item_separator();
        o.first = false;
        w_.newline(o.level + 1);
        w_.string(name);
        w_.key_separator();
    }
    // Always breaks the line before the brace, which suits objects with at least one member, as
    // all those written here are.
    void end(const Members& o) {
        w_.newline(o.level);
        out_ += '}';
    }

    void basic(const MatchBasic& b, int level) {
        Members o{level};
        out_ += '{';
        key(o, "id");
        w_.string(b.id);
        key(o, "home");
        w_.string(b.home);
        key(o, "away");
        w_.string(b.away);
        key(o, "home_id");
        optional(b.home_id);
        key(o, "away_id");
        optional(b.away_id);
        key(o, "score");
        w_.string(b.score);
        key(o, "time");
        w_.string(b.time);
        key(o, "status");
        w_.string(b.status);
        key(o, "league");
        w_.string(b.league);
        key(o, "url");
        w_.string(b.url);
        key(o, "start_dt");
        // An absent start is written as null, so every record carries the same set of names.
        if (b.start_dt) w_.string(format_datetime_utc(*b.start_dt));
        else out_ += "null";
        key(o, "_notified");
        out_ += b._notified ? "true" : "false";
        key(o, "sport");
        w_.string(b.sport);
        end(o);
    }

    // The `item` overloads are what `list` calls for an element; its type picks the layout, and
    // `level` is the depth of the element itself.
    void item(const H2HMatch& r, int level) {
        Members o{level};
        out_ += '{';
        key(o, "date");
        w_.string(r.date);
        key(o, "home");
        w_.string(r.home);
        key(o, "away");
        w_.string(r.away);
        key(o, "score");
        w_.string(r.score);
        end(o);
    }
    void item(const StandingRow& r, int level) {
        Members o{level};
        out_ += '{';
        key(o, "team");
        w_.string(r.team);
        key(o, "played");
        w_.integer(r.played);
        key(o, "goals_for");
        w_.integer(r.goals_for);
        key(o, "goals_against");
        w_.integer(r.goals_against);
        end(o);
    }
    void item(const FormMatch& r, int level) {
        Members o{level};
        out_ += '{';
        key(o, "date");
        w_.string(r.date);
        key(o, "opponent");
        w_.string(r.opponent);
        key(o, "score");
        w_.string(r.score);
        key(o, "location");
        w_.string(r.location);
        end(o);
    }
    // Scalars stay on one line, so the level is not used.
    void item(const std::string& s, int) { w_.string(s); }
    void item(double d, int) { w_.real(d); }
    void item(const Json& v, int level) { w_.value(v, level); }

    template <class T>
    void list(const std::vector<T>& v, int level) {
        // The path below would break the line between the brackets, so an empty list is written
        // apart. With two elements at level 2, the elements stand at level 3 and the closing
        // bracket at level 2.
        if (v.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) w_.item_separator();
            w_.newline(level + 1);
            item(v[i], level + 1);
        }
        w_.newline(level);
        out_ += ']';
    }

    // Only an absent value gives null; a stored 0 is written as a number. The overload for
    // integers keeps ids out of the real-number format.
    void optional(const std::optional<double>& v) {
        if (v) w_.real(*v);
        else out_ += "null";
    }
    void optional(const std::optional<std::int64_t>& v) {
        if (v) w_.integer(*v);
        else out_ += "null";
    }

    std::string& out_;
    JsonTextWriter w_;
};

// Records [from, to) as elements of the top-level array, each after its separator.
void write_slice(const std::vector<MatchFull>& matches, std::size_t from, std::size_t to, std::string& out) {
    RecordWriter w(out);
    for (std::size_t i = from; i < to; ++i) {
        // The test is on the index in the whole list, not in the slice: a slice starting at record
        // 250 begins with a comma, so the pieces join with nothing added between them.
        if (i > 0) out += ',';
        out += "\n  ";
        w.match(matches[i], 1);
    }
}

}  // namespace

std::string match_cache_text(const std::vector<MatchFull>& matches, unsigned workers) {
    if (matches.empty()) return "[]";
    const std::size_t n = matches.size();
    // hardware_concurrency may return 0 when the count is unknown; the lower bound makes that 1. A
    // count given by the caller is not held to kMaxWorkers.
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
    // Rounds down: 399 records make one slice, 400 make two if workers allow, and 1000 with four
    // workers make four.
    const std::size_t slices = std::clamp<std::size_t>(n / kMinSlice, 1, workers);
    // Both vectors get their full size before any thread starts, so no slot moves while it is
    // being written.
    std::vector<std::string> parts(slices);
    std::vector<std::exception_ptr> errors(slices);
    const auto run = [&](std::size_t k) {
        try {
            // Neighbouring slices compute their common bound the same way, so no record is skipped
            // or doubled: 1001 records in four slices split at 250, 500 and 750.
            write_slice(matches, n * k / slices, n * (k + 1) / slices, parts[k]);
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is kept for
            // the calling thread.
            errors[k] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 1; k < slices; ++k) {
            try {
                // `k` is captured by value because the loop goes on changing it; `run` outlives
                // the threads, which are joined at the end of this block.
                threads.push_back(start_thread("kq9-cache-text", [&run, k](std::stop_token) { run(k); }));
            } catch (const std::system_error&) {
                run(k);  // no thread to be had: this one writes the slice
            }
        }
        run(0);
    }  // joined
    // When several slices failed, the error of the earliest one is thrown.
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
    // The closing line break and bracket, plus the opening bracket.
    std::size_t size = 2 + 1;
    for (const std::string& p : parts) size += p.size();
    std::string text;
    text.reserve(size);
    text += '[';
    for (std::string& p : parts) {
        text += p;
        // Frees each slice once copied, where clear() could keep its memory, so the parts do not
        // all stand beside the full text.
        std::string().swap(p);
    }
    text += "\n]";
    return text;
}

}  // namespace tp
