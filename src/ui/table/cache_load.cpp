#include "ui/table/cache_load.h"

#include <filesystem>
#include <memory>

#include "app/paths.h"
#include "app/threads.h"

namespace tp {

CacheLoader::~CacheLoader() {
    if (worker_.joinable()) worker_.join();
}

void CacheLoader::start(std::function<void(CacheLoadResult)> done) {
    start([] { return tp::_load_matches_from_cache(); }, std::move(done));
}

void CacheLoader::start(std::function<CacheLoadResult()> load, std::function<void(CacheLoadResult)> done) {
    if (worker_.joinable()) worker_.join();
    pending_ = true;
    worker_ = start_thread("cache-load", [this, load = std::move(load), done = std::move(done)](std::stop_token) {
        auto result = std::make_shared<CacheLoadResult>(load());
        queue_.put([this, done, result] {
            pending_ = false;
            done(std::move(*result));
        });
    });
}

bool match_cache_present() {
    std::error_code ec;
    const std::filesystem::path file = paths().MATCHES_FILE;
    return std::filesystem::exists(file, ec) ||
           std::filesystem::exists(std::filesystem::path(file.string() + ".bak"), ec);
}

}  // namespace tp
