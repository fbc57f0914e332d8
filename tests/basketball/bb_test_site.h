/*
 * Constructing a TestSite swaps the process-wide scraper for one whose fetches end in a
 * MapTransport, so code under test runs unchanged without a network. A test fills the pages by
 * full address, runs that code, then reads back the requests and waits. Destroying the TestSite
 * drops the shared scraper again, so it has to outlive every fetch the test makes.
 */
#pragma once
// An in-process stand-in for the site's transport: pages by address, scripted failures, and a
// record of every request and every wait. Installs itself as the shared site client.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "basketball/bb_site.h"

namespace tp::test {

class MapTransport : public BbTransport {
public:
    // Logs the request before anything can fail, so a throwing attempt is counted too. Scripted
    // codes are used up before the page is served: with {503, -1} queued, the first call answers
    // 503, the second throws and the third gets the page.
    BbHttpResponse get(const std::string& url, const BbHeaders& headers, std::chrono::seconds timeout) override {
        std::lock_guard lock(mu);
        requests.push_back(url);
        last_headers = headers;
        last_timeout = timeout;
        auto f = failures.find(url);
        if (f != failures.end() && !f->second.empty()) {
            const long code = f->second.front();
            f->second.pop_front();
            if (code < 0) throw std::runtime_error("connection refused");
            return {code, code == 200 ? "" : "denied"};
        }
        auto it = pages.find(url);
        if (it == pages.end()) return {404, "not found"};
        return {200, it->second};
    }

    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        return requests;
    }

    std::mutex mu;
    std::map<std::string, std::string> pages;
    std::map<std::string, std::deque<long>> failures;  // status per attempt; < 0 throws
    std::vector<std::string> requests;
    BbHeaders last_headers;
    std::chrono::seconds last_timeout{0};
};

inline constexpr const char* kTestRoot = "http://bb.test";

/// The shared client on a MapTransport, with recorded waits and a fixed "today" (2026-12-21).
struct TestSite {
    TestSite() {
        transport = std::make_shared<MapTransport>();
        // The callback holds its own reference to the list, so it stays valid if the scraper
        // outlives this object.
        auto waits_ptr = waits;
        set_bb_scraper(std::make_shared<const BbScraper>(
            kTestRoot, transport,
            [waits_ptr](std::chrono::milliseconds d) {
                std::lock_guard lock(waits_ptr->mu);
                waits_ptr->list.push_back(d.count());
            },
            [] { return std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{12}, std::chrono::day{21}}; }));
    }
    ~TestSite() { set_bb_scraper(nullptr); }
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    std::string list_url(const std::string& day = "") const {
        return std::string(kTestRoot) + "/ru/basketball/" + (day.empty() ? "" : day + "/");
    }

    struct Waits {
        std::mutex mu;
        std::vector<long> list;
    };
    std::shared_ptr<MapTransport> transport;
    std::shared_ptr<Waits> waits = std::make_shared<Waits>();
};

}  // namespace tp::test
