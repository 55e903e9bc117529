// libFuzzer target: the answers of the web services the application asks, read through the real clients
// over HTTP: the internet inbox (register, wait, download, configure, delete), the feedback service, the
// update feed and a slide deck's download. A server of this process answers every request with the input's
// bytes (after the first, which picks the request) and closes. Each request ends, as a result or as a
// failure with a sentence; a failed download leaves no file, a finished one no more than allowed.
//
// Answers may redirect anywhere: the process runs in a network namespace of its own where only loopback is
// up, so nothing leaves the machine (it needs root or unprivileged user namespaces, as the tests' own
// namespaces do).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "Engine/Cloud/CloudInbox.hpp"
#include "Engine/Intake/SlideImport.hpp"
#include "Engine/Library/Store.hpp"
#include "Engine/Service/ServiceClient.hpp"
#include "Engine/Update/UpdateFeed.hpp"
#include "FuzzSupport.hpp"

using namespace ombry;
namespace fs = std::filesystem;

namespace {

bool writeFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return bool(out.flush());
}

// A network namespace holding only loopback, for this thread and the threads it starts from now on.
void ownNetwork() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNET) != 0) {
        FUZZ_CHECK(::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0);
        writeFile("/proc/self/setgroups", "deny");
        FUZZ_CHECK(writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"));
        FUZZ_CHECK(writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"));
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    FUZZ_CHECK(::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0);
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
    FUZZ_CHECK(::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    ::close(fd);
    // A proxy of the environment is not in this namespace.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
}

// Answers every connection with the current answer: reads the request (head and announced body), writes the
// answer, closes.
class Answerer {
public:
    Answerer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(listener_ >= 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        FUZZ_CHECK(::listen(listener_, 64) == 0);
        socklen_t length = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    std::uint16_t port() const { return port_; }
    void answerWith(std::string bytes) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(bytes);
    }

private:
    void run() {
        for (;;) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            readRequest(c);
            std::string answer;
            {
                std::lock_guard lock(mutex_);
                answer = answer_;
            }
            std::size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += std::size_t(n);
            }
            ::shutdown(c, SHUT_WR);
            // Lets the client read to the end before the socket goes, rather than meet a reset.
            char sink[4096];
            pollfd p{c, POLLIN, 0};
            while (::poll(&p, 1, 200) > 0 && ::recv(c, sink, sizeof sink, 0) > 0) {
            }
            ::close(c);
        }
    }
    static void readRequest(int c) {
        std::string in;
        char buffer[4096];
        std::size_t need = std::string::npos;
        while (in.size() < need) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) return;
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            in.append(buffer, std::size_t(n));
            const auto end = in.find("\r\n\r\n");
            if (need == std::string::npos && end != std::string::npos) {
                std::size_t body = 0;
                std::string head = in.substr(0, end);
                for (auto& ch : head) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
                    body = std::strtoull(head.c_str() + at + 17, nullptr, 10);
                need = end + 4 + body;
            }
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string answer_;
};

Answerer* answerer = nullptr;

std::string base() { return "http://127.0.0.1:" + std::to_string(answerer->port()); }

bool folderEmpty(const fs::path& dir) {
    std::error_code ec;
    return !fs::exists(dir, ec) || fs::is_empty(dir, ec);
}

void clear(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

template <class T>
void checkCloud(const CloudResult<T>& r) {
    if (const auto* f = std::get_if<CloudFailure>(&r)) FUZZ_CHECK(!f->description().empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)fuzz::scratch();
    fuzz::quietLog();
    ownNetwork();
    auto& t = CloudInbox::timeouts();
    t = {2, 2, 2, 2, 2, 1};
    answerer = new Answerer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    answerer->answerWith(std::string(fuzz::text(data + 1, size - 1)));
    const CloudInbox inbox{base(), "inbox-1", "secret"};
    const fs::path incoming = Store::mediaIncomingDir();
    switch (data[0] % 8) {
    case 0: checkCloud(CloudInbox::registerInbox(base())); break;
    case 1: {
        const auto r = inbox.wait();
        checkCloud(r);
        if (const auto* items = std::get_if<std::vector<CloudInbox::PendingItem>>(&r))
            for (const auto& item : *items) FUZZ_CHECK(!item.key.empty());
        break;
    }
    case 2: {
        CloudInbox::PendingItem item{"k1", 10, "clip.mp4", "Clip", "p1", "2026-01-01T00:00:00Z"};
        const std::int64_t max = 4096;
        std::int64_t last = 0;
        const auto r = inbox.download(item, max, [&](std::int64_t n) {
            FUZZ_CHECK(n >= last);
            last = n;
        });
        checkCloud(r);
        if (const auto* file = std::get_if<std::string>(&r)) {
            FUZZ_CHECK(fs::exists(*file));
            FUZZ_CHECK(std::int64_t(fs::file_size(*file)) <= max);
        } else {
            FUZZ_CHECK(folderEmpty(incoming));
        }
        clear(incoming);
        break;
    }
    case 3: checkCloud(inbox.configure(std::string("brave-otter-1234"), std::vector<std::string>{"p1"})); break;
    case 4: checkCloud(inbox.deleteItem("k1")); break;
    case 5: {
        auto client = ServiceClient::make(base());
        FUZZ_CHECK(client.has_value());
        client->transferLimit = 2;
        const auto r = client->post("feedback", Json{{"message", "hello"}});
        if (const auto* e = std::get_if<ServiceError>(&r)) FUZZ_CHECK(!e->description().empty());
        if (const auto* e = std::get_if<TransportError>(&r)) FUZZ_CHECK(!e->text.empty());
        break;
    }
    case 6: {
        const auto r = UpdateFeed::fetch(base() + "/feed.json", nullptr, 2);
        if (r.index() == 1) {
            FUZZ_CHECK(!std::get<1>(r).empty());
            break;
        }
        FUZZ_CHECK(std::get<0>(r).size() <= UpdateFeed::maxBytes);
        const auto parsed = UpdateFeed::parse(std::get<0>(r));
        if (const auto* items = std::get_if<std::vector<UpdateItem>>(&parsed))
            (void)UpdateFeed::newest(*items, "1.0", UpdateFeed::allowedChannels(true));
        break;
    }
    case 7: {
        SlideDownloadOptions o;
        o.origin = base();
        o.into = fuzz::scratch() / "slides";
        o.maxBytes = 4096;
        o.timeLimit = 2;
        o.stallLimit = 1;
        fs::create_directories(o.into);
        const auto r = SlideImport::downloadDeck("https://x/presentation/d/abcdefgh1234/edit", o);
        if (const auto* got = std::get_if<SlideImport::Download>(&r)) {
            FUZZ_CHECK(fs::exists(got->file));
            FUZZ_CHECK(std::int64_t(fs::file_size(got->file)) <= o.maxBytes);
            if (got->title) FUZZ_CHECK(!got->title->empty());
        } else {
            FUZZ_CHECK(!std::get<SlideImport::Failure>(r).description().empty());
            FUZZ_CHECK(folderEmpty(o.into));
        }
        clear(o.into);
        break;
    }
    }
    return 0;
}
