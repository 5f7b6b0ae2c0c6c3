// What the updater's tests make for themselves: a signing key, release
// archives, staged folders, certificates and an HTTPS feed on 127.0.0.1.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrik_update_testing {

// The test's RSA-3072 key pair, made once per process.
class Signer {
public:
    static const Signer& shared();
    const std::string& public_key() const { return m_public; }
    // RSASSA-PKCS1-v1_5 with SHA-256.
    std::string sign(std::string_view message) const;
    ~Signer();

private:
    Signer();
    void* m_key = nullptr;
    std::string m_public;
};

enum class Compression { Store, Deflate };
struct ZipEntry {
    std::string name;
    std::string bytes {};
    Compression compression = Compression::Deflate;
    // When set: the entry is this many zero bytes, produced as written.
    std::uint64_t zeros = 0;
};
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

std::string sha256_hex_of_file(const std::filesystem::path& path);
// {"version": ..., "target": ..., "sha256": ...} as one line.
std::string manifest_text(std::string_view version, std::string_view target, std::string_view sha256);
// Writes "latest.json" (the text) and "latest.sig" (its signature) into folder.
void write_signed(const std::filesystem::path& folder, const std::string& manifest);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// A self-signed certificate for IP:127.0.0.1, PEM.
struct Certificate {
    std::string certificate;
    std::string private_key;
};
Certificate make_certificate();

struct Route {
    int status = 200;
    std::string body {};
    bool announce_length = true;
    // When set: a body of this many bytes, written in 16 KiB pieces.
    std::uint64_t streamed = 0;
    // Sends nothing until the server stops.
    bool stall = false;
    std::string location {};
};

// An HTTPS server on 127.0.0.1 (port 0) answering each connection on a
// thread of its own, until destroyed.
class FeedServer {
public:
    explicit FeedServer(const Certificate& certificate);
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // "https://127.0.0.1:<port>"
    std::string address() const;
    // Serves `body` at /desktop-updates/v1/<target>/<name>.
    void route(std::string_view name, Route route);
    std::vector<std::string> requested() const;

    struct Sent {
        std::uint64_t bytes = 0;
        bool write_failed = false;
        bool finished = false;
    };
    // What the last answer at `name` sent; waits up to 5 s for it to end.
    Sent wait_sent(std::string_view name);

private:
    void accept_loop();
    void answer(int fd);

    void* m_context = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_workers;
    std::map<std::string, Route> m_routes;
    std::map<std::string, Sent> m_sent;
    std::vector<std::string> m_requested;
};

} // namespace tavrik_update_testing
