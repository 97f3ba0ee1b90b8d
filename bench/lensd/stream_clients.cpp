// Holds N multipart MJPEG clients on one server for a while and logs, for every picture each
// one receives, the CLOCK_MONOTONIC time its last byte arrived, the frame code read from the
// picture (the camera's sequence number), the server's X-Timestamp if it sent one, and the
// size. Some of the clients can be slow: a small receive buffer and small, spaced reads.
//
//   stream_clients --port P --path /stream.mjpg --clients N --seconds S --out FILE
//                  [--slow K --slow-rcvbuf BYTES --slow-read BYTES --slow-every-ms MS]
//
// Output, one line a picture: "<client> <code> <arrival ns> <x-timestamp ns> <bytes> <slow>",
// -1 for a code or timestamp that is not there. One thread and epoll, so the clients cost
// little next to the server; a picture's code is read once (the same bytes go to every
// client) and only from its top rows.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame_code.h"

namespace {

std::int64_t NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// The frame code of a JPEG from its top band alone: the rest is never decoded.
std::int64_t FrameCode(const std::uint8_t* data, std::size_t size) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    std::vector<std::uint8_t> pixels;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    const int band = frame_code::GeometryFor(width, height).cellHeight;
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    pixels.resize(stride * band);
    while (static_cast<int>(info.output_scanline) < band && info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::uint32_t code = 0;
    // Only the band's rows are read by Decode; the height places the cells.
    if (!frame_code::Decode(pixels.data(), width, height, stride, &code)) {
        return -1;
    }
    return code;
}

struct Options {
    int port = 0;
    std::string path = "/stream.mjpg";
    int clients = 1;
    double seconds = 10;
    std::string out;
    int slow = 0;
    int slowRcvbuf = 8192;
    int slowRead = 4096;
    int slowEveryMs = 20;
};

enum class Stage { kResponse, kPartHeaders, kBody };

struct Client {
    int fd = -1;
    int index = 0;
    bool slow = false;
    Stage stage = Stage::kResponse;
    std::string pending;        // bytes read but not yet parsed
    bool chunked = false;       // ffmpeg's server sends its stream in chunks
    std::string chunkedBytes;   // read but not yet taken out of their chunks
    std::size_t chunkLeft = 0;
    std::string body;
    std::size_t bodyLength = 0;
    std::int64_t xTimestamp = -1;
    std::int64_t nextReadNs = 0;
    bool failed = false;
};

struct Record {
    int client;
    std::int64_t code;
    std::int64_t arrival;
    std::int64_t xTimestamp;
    std::size_t bytes;
    bool slow;
};

// Takes what the chunks hold into `pending`, keeping a chunk's unfinished size line for later.
void Dechunk(Client& c) {
    std::string& in = c.chunkedBytes;
    std::size_t at = 0;
    for (;;) {
        if (c.chunkLeft > 0) {
            const std::size_t take = std::min(c.chunkLeft, in.size() - at);
            c.pending.append(in, at, take);
            at += take;
            c.chunkLeft -= take;
            if (c.chunkLeft > 0) {
                break;
            }
            continue;
        }
        // The line after a chunk's data, then the next chunk's size line.
        std::size_t line = in.find("\r\n", at);
        if (line == at) {
            at += 2;
            line = in.find("\r\n", at);
        }
        if (line == std::string::npos) {
            break;
        }
        c.chunkLeft = std::strtoull(in.substr(at, line - at).c_str(), nullptr, 16);
        at = line + 2;
        if (c.chunkLeft == 0) {
            c.failed = true;  // the last chunk: the stream is over
            break;
        }
    }
    in.erase(0, at);
}

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Parses what the client holds; records each picture that completes with `arrival`.
void Parse(Client& c, std::int64_t arrival, std::vector<Record>& records,
           std::unordered_map<std::string, std::int64_t>& codes) {
    for (;;) {
        if (c.stage == Stage::kBody) {
            const std::size_t want = c.bodyLength - c.body.size();
            const std::size_t take = want < c.pending.size() ? want : c.pending.size();
            c.body.append(c.pending, 0, take);
            c.pending.erase(0, take);
            if (c.body.size() < c.bodyLength) {
                return;
            }
            // The same picture reaches every client: its code is read once.
            const std::size_t n = c.body.size();
            std::string key = std::to_string(n) + ":" + c.body.substr(n / 2, n > 256 ? 128 : 0) +
                              c.body.substr(n > 64 ? n - 64 : 0);
            auto found = codes.find(key);
            std::int64_t code;
            if (found != codes.end()) {
                code = found->second;
            } else {
                code = FrameCode(reinterpret_cast<const std::uint8_t*>(c.body.data()), n);
                codes.emplace(std::move(key), code);
            }
            records.push_back({c.index, code, arrival, c.xTimestamp, n, c.slow});
            c.body.clear();
            c.stage = Stage::kPartHeaders;
            continue;
        }
        const std::size_t end = c.pending.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c.pending.size() > 64 * 1024) {
                c.failed = true;  // no headers in sight: not a multipart stream
            }
            return;
        }
        std::string_view headers(c.pending.data(), end);
        if (c.stage == Stage::kResponse) {
            if (!StartsWithNoCase(headers, "HTTP/1.") || headers.find(" 200") == std::string_view::npos) {
                std::fprintf(stderr, "stream_clients: client %d: %.*s\n", c.index,
                             static_cast<int>(headers.find('\r')), headers.data());
                c.failed = true;
                return;
            }
            c.chunked = headers.find("chunked") != std::string_view::npos;
            c.pending.erase(0, end + 4);
            if (c.chunked) {
                c.chunkedBytes.swap(c.pending);
                Dechunk(c);
            }
            c.stage = Stage::kPartHeaders;
            continue;
        }
        // A part: an optional blank line, the boundary, its headers.
        c.bodyLength = 0;
        c.xTimestamp = -1;
        std::size_t start = 0;
        while (start < headers.size()) {
            std::size_t stop = headers.find("\r\n", start);
            if (stop == std::string_view::npos) {
                stop = headers.size();
            }
            const std::string_view line = headers.substr(start, stop - start);
            if (StartsWithNoCase(line, "content-length:")) {
                c.bodyLength = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
            } else if (StartsWithNoCase(line, "x-timestamp:")) {
                const double seconds = std::strtod(std::string(line.substr(12)).c_str(), nullptr);
                c.xTimestamp = static_cast<std::int64_t>(seconds * 1e9 + 0.5);
            }
            start = stop + 2;
        }
        c.pending.erase(0, end + 4);
        if (c.bodyLength == 0) {
            std::fprintf(stderr, "stream_clients: client %d: a part without Content-Length\n", c.index);
            c.failed = true;
            return;
        }
        c.stage = Stage::kBody;
        c.body.reserve(c.bodyLength);
    }
}

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port") o->port = std::atoi(value);
        else if (name == "--path") o->path = value;
        else if (name == "--clients") o->clients = std::atoi(value);
        else if (name == "--seconds") o->seconds = std::atof(value);
        else if (name == "--out") o->out = value;
        else if (name == "--slow") o->slow = std::atoi(value);
        else if (name == "--slow-rcvbuf") o->slowRcvbuf = std::atoi(value);
        else if (name == "--slow-read") o->slowRead = std::atoi(value);
        else if (name == "--slow-every-ms") o->slowEveryMs = std::atoi(value);
        else return false;
    }
    return argc % 2 == 1 && o->port > 0 && !o->out.empty() && o->clients + o->slow > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr, "usage: stream_clients --port P --path PATH --clients N --seconds S --out FILE "
                             "[--slow K --slow-rcvbuf B --slow-read B --slow-every-ms MS]\n");
        return 2;
    }
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Client> clients(o.clients + o.slow);
    const std::string request = "GET " + o.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(o.port) +
                                "\r\nConnection: close\r\n\r\n";
    for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& c = clients[i];
        c.index = static_cast<int>(i);
        c.slow = static_cast<int>(i) >= o.clients;
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.slow) {
            // Before connecting, so that the window the server sees is small from the start.
            setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &o.slowRcvbuf, sizeof o.slowRcvbuf);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(o.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A server may be a moment from listening (ffmpeg listens once its input runs).
        const std::int64_t giveUp = NowNs() + 10000000000LL;
        while (connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
               errno == ECONNREFUSED && NowNs() < giveUp) {
            close(c.fd);
            c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (c.slow) {
                setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &o.slowRcvbuf, sizeof o.slowRcvbuf);
            }
            usleep(50000);
        }
        if (write(c.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            std::perror("stream_clients: connect");
            return 1;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(i);
        epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
    }

    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(o.seconds * 30 * clients.size()) + 64);
    std::unordered_map<std::string, std::int64_t> codes;
    std::vector<char> chunk(256 * 1024);
    const std::int64_t end = NowNs() + static_cast<std::int64_t>(o.seconds * 1e9);
    int open = static_cast<int>(clients.size());
    while (open > 0) {
        const std::int64_t now = NowNs();
        if (now >= end) {
            break;
        }
        // A slow client is taken off the poll until its next read is due.
        std::int64_t wakeNs = end;
        for (Client& c : clients) {
            if (c.slow && c.fd >= 0 && c.nextReadNs > now && c.nextReadNs < wakeNs) {
                wakeNs = c.nextReadNs;
            }
        }
        epoll_event events[64];
        const int timeout = static_cast<int>((wakeNs - now + 999999) / 1000000);
        const int n = epoll_wait(epoll, events, 64, timeout);
        for (Client& c : clients) {
            if (c.slow && c.fd >= 0 && c.nextReadNs != 0 && c.nextReadNs <= NowNs()) {
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.u32 = static_cast<std::uint32_t>(c.index);
                epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
                c.nextReadNs = 0;
            }
        }
        for (int e = 0; e < n; ++e) {
            Client& c = clients[events[e].data.u32];
            const std::size_t room = c.slow ? static_cast<std::size_t>(o.slowRead) : chunk.size();
            const ssize_t got = read(c.fd, chunk.data(), room);
            const std::int64_t arrival = NowNs();
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                std::fprintf(stderr, "stream_clients: client %d: the server closed the stream\n", c.index);
                epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                close(c.fd);
                c.fd = -1;
                --open;
                continue;
            }
            if (c.chunked) {
                c.chunkedBytes.append(chunk.data(), static_cast<std::size_t>(got));
                Dechunk(c);
            } else {
                c.pending.append(chunk.data(), static_cast<std::size_t>(got));
            }
            Parse(c, arrival, records, codes);
            if (c.failed) {
                epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                close(c.fd);
                c.fd = -1;
                --open;
                continue;
            }
            if (c.slow) {
                epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                c.nextReadNs = arrival + static_cast<std::int64_t>(o.slowEveryMs) * 1000000;
            }
        }
    }
    for (Client& c : clients) {
        if (c.fd >= 0) {
            close(c.fd);
        }
    }
    FILE* out = std::fopen(o.out.c_str(), "w");
    if (out == nullptr) {
        std::perror("stream_clients: the output");
        return 1;
    }
    for (const Record& r : records) {
        std::fprintf(out, "%d %lld %lld %lld %zu %d\n", r.client, static_cast<long long>(r.code),
                     static_cast<long long>(r.arrival), static_cast<long long>(r.xTimestamp), r.bytes,
                     r.slow ? 1 : 0);
    }
    std::fclose(out);
    std::printf("stream_clients: %zu pictures to %zu clients, %zu distinct\n", records.size(), clients.size(),
                codes.size());
    return 0;
}
