/*
 * Fetches one feed file over HTTPS with libcurl into a newly created file. After download creates
 * the file and configures an easy handle, perform drives it on a private multi handle while
 * write_body checks and stores each chunk. Callbacks can only tell curl to stop, so they leave the
 * cause in a Transfer that download reads afterwards to choose its error. One atomic flag, shared
 * by all threads, stops running transfers and refuses new ones until it is lowered.
 */
#include "tavrik_desktop/update/update.h"

#include "tavrik_platform/file.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tavrik_desktop::update {

namespace {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;

std::atomic<bool> g_aborted { false };

Error curl_failed() { return make_error(ErrorKind::Other, "curl failed"); }
Error too_large() { return make_error(ErrorKind::Other, "release file too large"); }

// Lives on download's stack for the duration of perform; the file and the handle are borrowed, not
// owned.
struct Transfer {
    CURL* easy = nullptr;
    tavrik_platform::File* file = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool over_limit = false;
    bool bad_status = false;
    std::optional<Error> write_error;
};

size_t write_body(char* data, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    long status = 0;
    // Checked before anything is stored, so the body of an error page never ends up in the file.
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        transfer.bad_status = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // A body of unannounced size stops one byte past the limit, before it
    // reaches the disk.
    if (transfer.received + bytes > transfer.limit) {
        // With a limit of 16384 and 16000 bytes received, a chunk of 384 is still written and one
        // of 385 is refused whole.
        transfer.over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (auto written = transfer.file->write_all(std::string_view(data, bytes)); !written) {
        // Kept so that the caller sees the disk's own error instead of a generic curl failure.
        transfer.write_error = written.error();
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.received += bytes;
    return bytes;
}

// A nonzero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which download
// reports as "curl failed".
int progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_aborted.load() ? 1 : 0; }

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

void global_init()
{
    // Concurrent first downloads wait here until a single initialisation has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs the transfer, waking at least every 100 ms so that an abort is seen
// even while the server sends nothing.
CURLcode perform(CURL* easy)
{
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int pending = 0;
        // The multi handle carries one transfer, so a DONE message can only be about this one.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &pending)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        // Tested before the abort flag: a transfer that has already finished keeps its own result.
        if (done)
            break;
        if (g_aborted.load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // The easy handle outlives this function, so it must be detached before the multi handle is
    // freed on return.
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

} // namespace

void abort_transfers() { g_aborted.store(true); }
void allow_transfers() { g_aborted.store(false); }
bool transfers_aborted() { return g_aborted.load(); }

VoidResult download(const FeedSettings& settings, std::string_view remote, const std::filesystem::path& destination,
                    std::uint64_t limit)
{
    if (g_aborted.load())
        return curl_failed();
    global_init();
    const std::string address = settings.feed + "/desktop-updates/v1/" + std::string(target()) + "/" + std::string(remote);

    // A failure here returns without the cleanup below, because a file already at the destination
    // is not this call's to delete.
    auto created = tavrik_platform::create_exclusive(destination, 0644);
    if (!created)
        return created.error();
    tavrik_platform::File file = std::move(*created);
    auto failed = [&destination](Error error) -> VoidResult {
        (void)tavrik_platform::remove_file(destination);
        return error;
    };

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy)
        return failed(curl_failed());
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.file = &file;
    transfer.limit = limit;
    CURL* handle = easy.get();
    // The chain stops at the first refused option, and then no request is sent. Redirects are not
    // followed, so a 302 fails as a status other than 200. NOSIGNAL keeps curl's timeouts from
    // using signals in a threaded program, and without NOPROGRESS set to 0 the progress callback
    // would never run. MAXFILESIZE refuses a too large announced length early; write_body covers
    // the rest.
    bool configured = curl_easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()))
            == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count())) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit)) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK
        && curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress) == CURLE_OK;
    if (configured && !settings.trusted_certificates.empty())
        configured = curl_easy_setopt(handle, CURLOPT_CAINFO, settings.trusted_certificates.c_str()) == CURLE_OK;
    if (!configured)
        return failed(curl_failed());

    const CURLcode result = perform(handle);
    // The specific causes come first, since a stop requested by write_body reaches the result only
    // as a general write error.
    if (transfer.write_error)
        return failed(*transfer.write_error);
    if (transfer.over_limit || result == CURLE_FILESIZE_EXCEEDED)
        return failed(too_large());
    // Asked again because write_body never runs for an empty body, so a 404 without content would
    // otherwise pass.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || transfer.bad_status || status != 200)
        return failed(curl_failed());
    // Closed before measuring, so that an error reported only at close still fails the download
    // and removes the file.
    if (auto closed = file.close(); !closed)
        return failed(closed.error());
    auto size = tavrik_platform::status_no_follow(destination);
    if (!size)
        return failed(size.error());
    if (size->size > limit)
        return failed(too_large());
    return {};
}

} // namespace tavrik_desktop::update
