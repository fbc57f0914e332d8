#include "basketball/bb_site.h"

#include <stdexcept>

#include "net/clock.h"
#include "net/http_client.h"

namespace tp {

namespace {

// Pages through the program's HTTP session: its pooled connections and TLS are shared by
// every thread, and a request ends early when the program closes. No retry policy or default
// headers of its own: BB_get decides about attempts and sends the site's four headers.
class NetTransport final : public BbTransport {
public:
    NetTransport() {
        SessionOptions options;
        options.retry.total = 0;
        session_ = std::make_unique<HttpSession>(std::move(options));
    }

    BbHttpResponse get(const std::string& url, const BbHeaders& headers, std::chrono::seconds timeout) override {
        HttpRequest request;
        request.url = url;
        request.headers.assign(headers.begin(), headers.end());
        request.timeout = timeout;
        HttpResult result = session_->perform(request, program_stop_token());
        if (!result.response) throw std::runtime_error(result.error.empty() ? "no answer" : result.error);
        return {result.response->status, std::move(result.response->body)};
    }

private:
    std::unique_ptr<HttpSession> session_;
};

}  // namespace

std::shared_ptr<BbTransport> bb_default_transport() { return std::make_shared<NetTransport>(); }

}  // namespace tp
