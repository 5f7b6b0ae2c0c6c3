/*
 * Makes signed release material with OpenSSL and libzip and serves it to a client over TLS.
 * Manifests are signed with one shared key, and a generated certificate can act as the client's
 * own trust anchor. The acceptor thread starts a worker per connection, which looks up a route,
 * sends it and records what went out. Routes, records and requested paths are shared under
 * m_mutex, while m_changed signals both a finished answer and the stop. A route has to be set
 * before its request arrives, or the client gets a 404.
 */
#include "feed.h"

#include "tavrik_desktop/update/update.h"

#include "tavrik_common/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <zip.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrik_update_testing {

namespace {

[[noreturn]] void fail(const char* what)
{
    ERR_print_errors_fp(stderr);
    throw std::runtime_error(what);
}

std::string bio_text(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

struct Zeros {
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    zip_error_t error;
};

// Lets libzip pull an entry of zeros piece by piece, one command per call, so a huge entry needs
// no buffer of its size.
zip_int64_t zeros_source(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* zeros = static_cast<Zeros*>(user);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        zeros->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // For size 10 and reads of 8 this gives 8, then 2, then 0, which libzip takes as the end
        // of the data.
        const zip_uint64_t n = std::min<zip_uint64_t>(length, zeros->size - zeros->position);
        std::memset(data, 0, n);
        zeros->position += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = zeros->size;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&zeros->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&zeros->error);
        delete zeros;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The variadic list needs the -1 to end it. Seeking is left out, so libzip only reads this
        // source forward.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&zeros->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Reads until the blank line that ends an HTTP head, since one TLS read may bring only part of it.
// If the peer closes first, path stays untouched.
bool read_request(SSL* ssl, std::string& path)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method;
    line >> method >> path;
    return true;
}

bool write_all(SSL* ssl, std::string_view bytes)
{
    while (!bytes.empty()) {
        // SSL_write takes an int length, so each call is offered at most 1 MiB (1 << 20); 2.5 MiB
        // needs at least three calls.
        const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

Signer::Signer()
{
    EVP_PKEY* key = EVP_RSA_gen(3072);
    if (!key)
        fail("RSA key generation failed");
    m_key = key;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    m_public = bio_text(bio);
    BIO_free(bio);
}

Signer::~Signer() { EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key)); }

// A function-local static is built on the first call, even if threads race for it, and later
// callers share the result of the slow key generation.
const Signer& Signer::shared()
{
    static const Signer signer;
    return signer;
}

std::string Signer::sign(std::string_view message) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_PKEY_CTX* key_context = nullptr;
    if (EVP_DigestSignInit(context, &key_context, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(m_key)) != 1
        || EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1)
        fail("sign init");
    std::size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    // A null output buffer only asks for the size: 3072 bits make 384 bytes. The second call then
    // signs into the buffer and sets the real length.
    if (EVP_DigestSign(context, nullptr, &length, bytes, message.size()) != 1)
        fail("sign size");
    std::string signature(length, '\0');
    if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length, bytes, message.size())
        != 1)
        fail("sign");
    signature.resize(length);
    EVP_MD_CTX_free(context);
    return signature;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries)
{
    std::filesystem::create_directories(path.parent_path());
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("zip_open");
    for (const auto& entry : entries) {
        zip_source_t* source = nullptr;
        if (entry.zeros > 0) {
            auto* zeros = new Zeros;
            zeros->size = entry.zeros;
            zip_error_init(&zeros->error);
            source = zip_source_function(archive, zeros_source, zeros);
        } else {
            // Copied: libzip reads the buffer only when the archive is closed.
            void* copy = std::malloc(std::max<std::size_t>(entry.bytes.size(), 1));
            std::memcpy(copy, entry.bytes.data(), entry.bytes.size());
            // The final 1 hands the buffer to libzip, which releases it with free(), hence malloc
            // and not new.
            source = zip_source_buffer(archive, copy, entry.bytes.size(), 1);
        }
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            throw std::runtime_error(zip_strerror(archive));
        const zip_int32_t method = entry.compression == Compression::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        // The fastest deflate: the large entries are zeros.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, entry.zeros > 0 ? 1 : 0);
    }
    // The entries are read and compressed only now, so errors from the sources show up here and
    // not at zip_file_add.
    if (zip_close(archive) != 0)
        throw std::runtime_error(zip_strerror(archive));
}

std::string sha256_hex_of_file(const std::filesystem::path& path)
{
    return tavrik_common::sha256_hex(read_file(path));
}

// The values go in unescaped, so they must hold no quotes or backslashes.
std::string manifest_text(std::string_view version, std::string_view target, std::string_view sha256)
{
    return "{\"version\": \"" + std::string(version) + "\", \"target\": \"" + std::string(target) + "\", \"sha256\": \""
        + std::string(sha256) + "\"}";
}

// Signs the very bytes that go into the file; one more space in latest.json would no longer match
// latest.sig.
void write_signed(const std::filesystem::path& folder, const std::string& manifest)
{
    write_file(folder / "latest.json", manifest);
    write_file(folder / "latest.sig", Signer::shared().sign(manifest));
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Certificate make_certificate()
{
    static std::atomic<long> serial { 1 };
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* certificate = X509_new();
    // The field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Names the certificate as its own issuer and subject. The "hash" value below is computed from
    // the subject's public key, so the key must already be set.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // Clients match an IP address against the alternative name, not the CN, and CA:TRUE allows the
    // certificate to be trusted as its own issuer.
    for (auto [nid, value] : { std::pair { NID_subject_alt_name, "IP:127.0.0.1" },
                               std::pair { NID_basic_constraints, "critical,CA:TRUE" },
                               std::pair { NID_subject_key_identifier, "hash" } }) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (!extension)
            fail("certificate extension");
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Comes last because the signature covers the fields and extensions set above.
    if (X509_sign(certificate, key, EVP_sha256()) == 0)
        fail("certificate signature");
    Certificate made;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    made.certificate = bio_text(bio);
    BIO_free(bio);
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    made.private_key = bio_text(bio);
    BIO_free(bio);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return made;
}

// Sets up TLS, then the socket, and starts the acceptor last, because that thread and its workers
// use both.
FeedServer::FeedServer(const Certificate& certificate)
{
    // A client that hangs up makes our writes fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* bio = BIO_new_mem_buf(certificate.certificate.data(), static_cast<int>(certificate.certificate.size()));
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(certificate.private_key.data(), static_cast<int>(certificate.private_key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!x509 || !key || SSL_CTX_use_certificate(context, x509) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1)
        fail("server certificate");
    X509_free(x509);
    EVP_PKEY_free(key);
    m_context = context;

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so parallel runs do not collide; getsockname then
    // tells which one.
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0)
        throw std::runtime_error("listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

FeedServer::~FeedServer()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that a stalled worker cannot check the flag, miss the
        // notification and then sleep on.
        m_stopping = true;
    }
    ::shutdown(m_listener, SHUT_RDWR);
    m_changed.notify_all();
    // The acceptor goes first: once it has ended, m_workers no longer grows and can be walked
    // without the lock.
    m_acceptor.join();
    for (auto& worker : m_workers)
        worker.join();
    ::close(m_listener);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

std::string FeedServer::address() const { return "https://127.0.0.1:" + std::to_string(m_port); }

void FeedServer::route(std::string_view name, Route route)
{
    std::lock_guard lock(m_mutex);
    m_routes["/desktop-updates/v1/" + std::string(tavrik_desktop::update::target()) + "/" + std::string(name)]
        = std::move(route);
}

std::vector<std::string> FeedServer::requested() const
{
    std::lock_guard lock(m_mutex);
    return m_requested;
}

FeedServer::Sent FeedServer::wait_sent(std::string_view name)
{
    const std::string path = "/desktop-updates/v1/" + std::string(tavrik_desktop::update::target()) + "/"
        + std::string(name);
    std::unique_lock lock(m_mutex);
    // Looking up the path creates an unfinished record, so this may be called before the request
    // arrives. After a timeout the caller gets the record as it stands.
    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_sent[path].finished; });
    return m_sent[path];
}

void FeedServer::accept_loop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // The destructor's shutdown makes accept4 fail, and the flag tells that apart from a
            // passing error, which is retried.
            if (m_stopping)
                return;
            continue;
        }
        std::lock_guard lock(m_mutex);
        m_workers.emplace_back([this, fd] { answer(fd); });
    }
}

void FeedServer::answer(int fd)
{
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
    SSL_set_fd(ssl, fd);
    std::string path;
    if (SSL_accept(ssl) == 1 && read_request(ssl, path)) {
        Route route;
        bool known = false;
        {
            std::lock_guard lock(m_mutex);
            m_requested.push_back(path);
            if (auto found = m_routes.find(path); found != m_routes.end()) {
                // Copied so that the sending below runs without the lock; a slow client would
                // otherwise block the others.
                route = found->second;
                known = true;
            }
            // Clears the record of an earlier answer at this path, so wait_sent does not take it
            // for the new one.
            m_sent[path] = {};
        }
        if (!known)
            route = Route { 404, "not here" };
        Sent sent;
        if (route.stall) {
            // The wait gives up the mutex while asleep, and this lock ends with its block, before
            // the same mutex is taken again below.
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping.load(); });
        } else {
            const std::uint64_t size = route.streamed > 0 ? route.streamed : route.body.size();
            // Closing the connection marks the end of the body when no Content-Length is
            // announced.
            std::string head = "HTTP/1.1 " + std::to_string(route.status) + " Answer\r\nConnection: close\r\n";
            if (route.announce_length)
                head += "Content-Length: " + std::to_string(size) + "\r\n";
            if (!route.location.empty())
                head += "Location: " + route.location + "\r\n";
            head += "\r\n";
            bool ok = write_all(ssl, head);
            if (route.streamed > 0) {
                // A streamed size of 40000 goes out as 16384, 16384 and 7232 bytes.
                const std::string piece(16 * 1024, 'x');
                while (ok && sent.bytes < size) {
                    const auto n = std::min<std::uint64_t>(piece.size(), size - sent.bytes);
                    ok = write_all(ssl, std::string_view(piece).substr(0, n));
                    if (ok)
                        sent.bytes += n;
                }
            } else if (ok) {
                ok = write_all(ssl, route.body);
                if (ok)
                    sent.bytes = size;
            }
            sent.write_failed = !ok;
            // The TLS close notice tells the client that the data ended on purpose; OpenSSL does
            // not allow it after a fatal error.
            if (ok)
                SSL_shutdown(ssl);
        }
        // Set after a failed or stalled answer too, so that wait_sent does not sit out its
        // timeout.
        sent.finished = true;
        std::lock_guard lock(m_mutex);
        m_sent[path] = sent;
        m_changed.notify_all();
    }
    SSL_free(ssl);
    ::close(fd);
}

} // namespace tavrik_update_testing
