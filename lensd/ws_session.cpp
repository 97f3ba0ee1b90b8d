/*
 * Runs one WebSocket client from the handshake to the end of its connection. After the handshake
 * two loops run side by side: Read takes a message, acts on it and reads again, while Tick sends
 * the state whenever its JSON has changed. Everything outgoing passes through Send into one queue
 * that WriteNext empties one message at a time. Results from the command bus and frames from the
 * slot are posted to the stream's executor before they touch the queue. Refuse and Close end the
 * session by setting closed_, which the other steps check.
 */
#include "ws_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>

#include "api_json.h"
#include "command_log.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kMessageLimit = 16 * 1024;
// How often the state is compared with the last one sent.
constexpr auto kTick = std::chrono::milliseconds(20);
// Messages waiting for a client that does not read; beyond this it has gone away.
constexpr std::size_t kOutboxLimit = 64;

// Nothing outside owns a session: the handlers of its pending operations hold it through
// shared_from_this, and it is destroyed when the last of them is gone.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
  public:
    WebSocketSession(beast::tcp_stream stream, std::string address, bool mayCommand,
                     ServiceContext& service, FrameSlot& slot)
        : ws_(std::move(stream)), tick_(ws_.get_executor()), address_(std::move(address)),
          mayCommand_(mayCommand), service_(service), slot_(slot), holder_("ws:" + RandomToken()) {}

    void Start(const Request& upgrade) {
        // The WebSocket layer brings its own timeouts, set on the next line, and the TCP stream's
        // timer must not run beside them.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMessageLimit);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(beast::http::field::server, "lensd"); }));
        ws_.async_accept(upgrade, [self = shared_from_this()](beast::error_code error) {
            if (error) {
                return self->Close();
            }
            // The last state sent is still empty, so this first tick sends the current one before
            // any message is read.
            self->Tick();
            self->Read();
        });
    }

  private:
    void Read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error == websocket::error::message_too_big) {
                return self->Refuse(websocket::close_code::too_big, "the message is too large");
            }
            if (error) {
                return self->Close();
            }
            if (!self->ws_.got_text()) {
                return self->Refuse(websocket::close_code::unknown_data, "messages are JSON text");
            }
            self->OnMessage(beast::buffers_to_string(self->in_.data()));
            // async_read appends to the buffer, so without this the next message would be parsed
            // with this one in front of it.
            self->in_.consume(self->in_.size());
            self->Read();
        });
    }

    void OnMessage(const std::string& text) {
        const ClientMessage message = ParseClientMessage(text);
        switch (message.kind) {
            case ClientMessage::Kind::kBad:
                return Send(Outgoing{ErrorMessageJson(message.error), nullptr});
            case ClientMessage::Kind::kHold:
                service_.leases.Renew(holder_);
                return;
            case ClientMessage::Kind::kCancel:
                service_.bus.Cancel(holder_);
                return;
            case ClientMessage::Kind::kFrames:
                return Frames(message.on);
            case ClientMessage::Kind::kCommand:
                return RunCommand(message.script);
        }
    }

    void RunCommand(const std::string& text) {
        if (!mayCommand_) {
            return Send(Outgoing{ErrorMessageJson("an operator's credentials are needed"), nullptr});
        }
        CheckedScript checked = CheckScript(text);
        // Nothing of a faulty script is submitted. The client hears the first parser error, or the
        // refusal when the script parsed.
        if (!checked.parserErrors.empty() || !checked.refusal.empty()) {
            return Send(Outgoing{ErrorMessageJson(checked.parserErrors.empty() ? checked.refusal
                                                                               : checked.parserErrors.front()),
                                 nullptr});
        }
        LogScript(service_, address_, checked.lines);
        // The connection is the client: its newer script replaces one still queued or running.
        service_.bus.Submit(std::move(checked.lines), holder_, [self = shared_from_this()](CommandResult result) {
            // Taken right in the bus's callback, so that the lease does not wait for the
            // connection's executor. The callback holds the session, which thus lives until the
            // result is in, even when the client has left.
            self->service_.leases.Take(self->holder_, result);
            asio::post(self->ws_.get_executor(), [self, result = std::move(result)] {
                self->OnResult(result);
            });
        });
    }

    void OnResult(const CommandResult& result) {
        LogResult(service_, address_, result);
        // Close may have released the lease before Take ran, so it is released once more here,
        // where Take is sure to have happened.
        if (closed_) {
            return service_.leases.Release(holder_);  // it went while the drive was being started
        }
        Send(Outgoing{ResultMessageJson(result), nullptr});
    }

    // The picture as binary messages: one frame at a time, the newest when the last is written,
    // so a slow client skips frames and never queues them.
    void Frames(bool on) {
        // A second "on" while frames already flow changes nothing.
        if (on && !watch_) {
            watch_.emplace(slot_);
            const FramePtr newest = slot_.Newest();
            // Starts from the frame there now: if that is number 41, the slot is asked for one
            // after 41. With no frame yet it starts from 0.
            lastFrame_ = newest ? newest->number : 0;
            NextFrame();
        } else if (!on) {
            watch_.reset();
        }
    }

    void NextFrame() {
        // Turning frames off does not withdraw a request already made, so off and on again reuses
        // it and the slot is not asked twice.
        if (frameAsked_) {
            return;
        }
        frameAsked_ = true;
        // Held weakly, so that waiting for a frame that may never come does not keep a finished
        // session alive.
        slot_.WhenNewer(lastFrame_, [weak = weak_from_this()](FramePtr frame) {
            if (auto self = weak.lock()) {
                asio::post(self->ws_.get_executor(), [self, frame] { self->OnFrame(frame); });
            }
        });
    }

    void OnFrame(FramePtr frame) {
        // Cleared before the check below, so that a frame dropped because the client turned them
        // off does not block the next request.
        frameAsked_ = false;
        if (closed_ || !watch_) {
            return;
        }
        // Must come before the frame is moved away in the next line.
        lastFrame_ = frame->number;
        Send(Outgoing{{}, std::move(frame)});
    }

    void Tick() {
        // Cancelling the timer does not stop a handler that is already queued, and a Send that
        // closes the session returns into Tick, which then starts the timer again. Either way the
        // loop ends here.
        if (closed_) {
            return;
        }
        std::string state = StateMessageJson(service_.state());
        if (state != lastState_) {
            lastState_ = state;
            Send(Outgoing{state, nullptr});
        }
        tick_.expires_after(kTick);
        tick_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error) {
                self->Tick();
            }
        });
    }

    // A text message, or a frame sent as a binary one.
    struct Outgoing {
        std::string text;
        FramePtr frame;
    };

    void Send(Outgoing message) {
        if (closed_) {
            return;
        }
        // The message being written counts too: with 64 in the queue, the next one closes the
        // connection instead of being added.
        if (outbox_.size() >= kOutboxLimit) {
            return Close();
        }
        outbox_.push_back(std::move(message));
        // A message stays at the front while it is written, so size 1 means that no write is
        // running. With more, the running write's handler goes on to the new one; starting it here
        // would make two writes overlap, which the stream forbids.
        if (outbox_.size() == 1) {
            WriteNext();
        }
    }

    void WriteNext() {
        // The stream does not copy the bytes, so they must stay put until the handler runs. Adding
        // to the back of a deque does not move its front, and a frame's pointer keeps its JPEG
        // alive.
        const Outgoing& next = outbox_.front();
        ws_.binary(next.frame != nullptr);
        const asio::const_buffer bytes = next.frame ? asio::buffer(next.frame->jpeg) : asio::buffer(next.text);
        ws_.async_write(bytes, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) {
                return self->Close();
            }
            const bool wasFrame = self->outbox_.front().frame != nullptr;
            self->outbox_.pop_front();
            if (self->closed_) {
                return;
            }
            // The next frame is asked for only after this one is written, which sets the pace to
            // what the client can read.
            if (wasFrame && self->watch_) {
                self->NextFrame();
            }
            if (!self->outbox_.empty()) {
                self->WriteNext();
            }
        });
    }

    // Garbage that is not even a message: the client hears why, then the connection ends.
    void Refuse(websocket::close_code code, const char* why) {
        if (closed_) {
            return;
        }
        // Set first, so that nothing more is queued while the closing handshake runs. The lease is
        // released now as well, so the drives do not wait for the client's reply.
        closed_ = true;
        watch_.reset();
        service_.leases.Release(holder_);
        tick_.cancel();
        ws_.async_close(websocket::close_reason(code, why),
                        [self = shared_from_this()](beast::error_code) { self->Close(); });
    }

    // Can run more than once, as when the pending read and write both fail or after Refuse, so
    // each step must bear repeating, including Release for the same holder.
    void Close() {
        closed_ = true;
        watch_.reset();
        tick_.cancel();
        service_.leases.Release(holder_);
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        // Ends the operations still pending; their handlers then get an error and let go of the
        // session.
        beast::get_lowest_layer(ws_).close();
    }

    // Declared before tick_, which takes its executor from it in the constructor.
    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer tick_;
    std::string address_;
    bool mayCommand_;
    ServiceContext& service_;
    beast::flat_buffer in_;
    FrameSlot& slot_;
    const std::string holder_;  // the connection's name for its scripts and its drives' lease
    std::deque<Outgoing> outbox_;
    std::string lastState_;
    std::optional<FrameSlot::Watch> watch_;  // while the client takes frames
    std::uint64_t lastFrame_ = 0;
    bool frameAsked_ = false;  // a frame is awaited from the slot
    bool closed_ = false;
};

}  // namespace

void StartWebSocket(beast::tcp_stream stream, const Request& upgrade, std::string address,
                    bool mayCommand, ServiceContext& service, FrameSlot& slot) {
    // Must be a shared_ptr, since Start calls shared_from_this. This one is dropped on return,
    // when the pending accept already holds the session.
    std::make_shared<WebSocketSession>(std::move(stream), std::move(address), mayCommand, service, slot)
        ->Start(upgrade);
}
