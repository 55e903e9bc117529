#pragma once
// What the parts of the control server share: its JSON reply head, the decoded path of a target, and
// answers that wait for a hook off the strand.
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>

#include "Engine/Servers/ControlServer.hpp"

namespace ombry {

namespace asio = boost::asio;

// The decoded path of a request target. When the target cannot be read (an escape that is not UTF-8), its
// path as far as it decodes, and never its query, which may carry the token or the password.
std::string decodedPath(const std::string& target);

// The head of a JSON reply of `bodySize` bytes.
HTTPResponseHeaders jsonHeaders(std::size_t bodySize);

template <class T, class Ask, class Answer>
void ControlServer::leaveQueue(const std::shared_ptr<ClientConn>& conn, Ask ask, Answer answer) {
    // The hook is asked whether or not the connection is still there when it runs (a command's reply is
    // withdrawn when its connection ends first: ControlReply); its answer needs both.
    ask([weakSelf = weak_from_this(), weakConn = std::weak_ptr<ClientConn>(conn),
         answer = std::move(answer)](T result) mutable {
        auto self = weakSelf.lock();
        if (!self) return;
        asio::post(self->strand_, [weakSelf, weakConn, answer = std::move(answer), result = std::move(result)]() mutable {
            auto s = weakSelf.lock();
            auto c = weakConn.lock();
            if (s && c) answer(*s, *c, std::move(result));
        });
    });
}

}  // namespace ombry
