// The fixed English texts of the sync client. The desktop recognises them
// (it shows its own sentences for the known ones), so they are part of the
// interface: a changed text must fail a test there.
#pragma once

#include <string_view>

namespace tavrik_sync::texts {

// Server addresses and the request envelope.
inline constexpr std::string_view HTTPS_REQUIRED = "Sync server must use HTTPS (HTTP is allowed only on localhost).";
inline constexpr std::string_view BUILDER_ERROR = "builder error";
inline constexpr std::string_view INVALID_METHOD = "invalid HTTP method";
// Followed by " for url (", the request URL and ")".
inline constexpr std::string_view SENDING_FAILED = "error sending request";
inline constexpr std::string_view DECODING_FAILED = "error decoding response body";
inline constexpr std::string_view STORAGE_FULL
    = "Sync storage is full. Free space in the notebook owner\u2019s account and try again.";
// The message of a failed reply without a "message" member.
inline constexpr std::string_view REQUEST_FAILED = "Sync request failed";
// A failed reply: "HTTP " + status + ": " + the JSON text of its message.
inline constexpr std::string_view HTTP_PREFIX = "HTTP ";

// Sign-in.
inline constexpr std::string_view MISSING_SESSION_TOKEN = "Missing session token";
inline constexpr std::string_view MISSING_ACCOUNT_ID = "Missing account ID";
inline constexpr std::string_view MISSING_DEVICE_ID = "Missing device ID";

// Notebooks and health.
inline constexpr std::string_view INVALID_NOTEBOOK_ID = "Invalid notebook ID";
inline constexpr std::string_view INVALID_CHANGE_NOTIFICATION = "Invalid change notification";
inline constexpr std::string_view SERVER_OFFLINE = "Synchronization server is offline";
inline constexpr std::string_view SERVER_NOT_READY = "Synchronization server is not ready";

// Attachments.
inline constexpr std::string_view INVALID_BLOB_RESPONSE = "Invalid blob response";
inline constexpr std::string_view MISSING_UPLOAD_URL = "Missing upload URL";
inline constexpr std::string_view MISSING_UPLOAD_HEADERS = "Missing upload headers";
inline constexpr std::string_view MISSING_STORED_CHECKSUM = "Missing stored attachment checksum";
inline constexpr std::string_view MISSING_DOWNLOAD_URL = "Missing download URL";
inline constexpr std::string_view CHECKSUM_MISMATCH = "Attachment checksum mismatch";
// A transfer's failed status: prefix + " (" + status and reason + ")" +
// " for url (" + address + ")".
inline constexpr std::string_view STATUS_CLIENT_ERROR = "HTTP status client error";
inline constexpr std::string_view STATUS_SERVER_ERROR = "HTTP status server error";
// A download whose body broke off.
inline constexpr std::string_view BODY_FAILED = "error decoding response body";

// The account profile.
inline constexpr std::string_view SIGN_IN_FOR_PROFILE = "Sign in before synchronizing an account profile";
inline constexpr std::string_view PROFILE_ACCOUNT_MISMATCH = "Profile account does not match the signed-in account";
inline constexpr std::string_view MISSING_CONFLICT_PROFILE = "Missing current profile in conflict response";
// "HTTP " + status + this.
inline constexpr std::string_view PROFILE_UPDATE_FAILED = ": profile update failed";

} // namespace tavrik_sync::texts
