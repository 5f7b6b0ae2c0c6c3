/*
 * Implements the HTTP client behind notebook sync: it builds requests from an account's server and
 * token, performs them, and turns replies into typed records or fixed error texts. Calls to the
 * sync server mostly pass through Api::send, which settles transport, size and status errors,
 * while the decode_reply specialisations turn a body into JSON or records. Health checks, profile
 * updates and attachment transfers call the http::Client directly, because they read statuses
 * differently or go to addresses the server hands out. An Api is made through create() or
 * anonymous(); the sign-in calls return a new Account and leave the Api's own m_account as it was.
 */
#include "tavrik_sync/api.h"

#include "http/http.h"
#include "tavrik_common/json_read.h"
#include "tavrik_common/random.h"
#include "tavrik_common/url.h"
#include "tavrik_sync/texts.h"

#include <algorithm>
#include <cmath>
#include <utility>

#ifndef TAVRIK_DEFAULT_SYNC_SERVER
// Used only when the build does not define the macro itself. The .invalid domain is reserved and
// does not resolve, so such a build has no working default server.
#define TAVRIK_DEFAULT_SYNC_SERVER "https://sync.tavrik.invalid"
#endif

namespace tavrik_sync::api {

const std::string_view DEFAULT_SERVER = TAVRIK_DEFAULT_SYNC_SERVER;

namespace {

using tavrik_common::url::encode_component;

Error text(std::string_view message) { return Error(message); }

// How the JSON readers of the records name a wrong member.
Error missing_field(std::string_view name) { return Error("missing field `" + std::string(name) + "`"); }
// Produces texts such as "invalid type: ..., expected a string". The middle part comes from
// describe_json, so the wording of these errors depends on it.
Error wrong_type(const Json& value, std::string_view expected)
{
    return Error("invalid type: " + tavrik_common::describe_json(value) + ", expected " + std::string(expected));
}

// An absent member and a member of the wrong type give different errors. A null counts as present,
// so it fails as a wrong type and not as a missing field.
Result<std::string> string_member(const Json& object, std::string_view name)
{
    auto it = object.find(name);
    if (it == object.end())
        return missing_field(name);
    if (!it->is_string())
        return wrong_type(*it, "a string");
    return it->get<std::string>();
}

// The counterpart of string_member for records written as arrays, where a position takes the place
// of a name.
Result<std::string> string_element(const Json& value)
{
    if (!value.is_string())
        return wrong_type(value, "a string");
    return value.get<std::string>();
}

// Null gives an empty optional, while an empty string gives an optional that holds an empty
// string. Callers can tell the two apart.
Result<std::optional<std::string>> optional_string(const Json& value)
{
    if (value.is_null())
        return std::optional<std::string>();
    if (!value.is_string())
        return wrong_type(value, "a string or null");
    return std::optional<std::string>(value.get<std::string>());
}

// The parser's own message is dropped on purpose of the interface: a body that is no JSON yields
// the one fixed text, wherever the parser stopped.
Result<Json> parse_reply(std::string_view body)
{
    auto parsed = tavrik_common::parse_json(body);
    if (!parsed)
        return text(texts::DECODING_FAILED);
    return std::move(parsed).value();
}

bool is_local_host(const std::optional<std::string>& host)
{
    return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

// The text of a non-2xx reply; `body` may be anything, or nothing.
Error failed_reply(int status, std::string_view body)
{
    // A body that does not parse, the empty one included, becomes a JSON null here. It then fails
    // both is_object() tests below and ends with the default message.
    auto parsed = tavrik_common::parse_json(body);
    const Json value = parsed ? std::move(parsed).value() : Json();
    if (value.is_object()) {
        // This code wins over the status and over any message in the reply, so a full storage
        // reads the same whichever failed status carried it.
        auto code = value.find("code");
        if (code != value.end() && code->is_string() && code->get<std::string>() == "sync_storage_full")
            return text(texts::STORAGE_FULL);
    }
    Json message = std::string(texts::REQUEST_FAILED);
    if (value.is_object()) {
        auto it = value.find("message");
        if (it != value.end())
            message = *it;
    }
    // The message is written as JSON text, so a string keeps its quotes: status 404 with the
    // message No access gives HTTP 404: "No access". A message that is an object or null is
    // written in its JSON form as well.
    return Error(std::string(texts::HTTP_PREFIX) + std::to_string(status) + ": " + tavrik_common::write_compact(message));
}

Error sending_failed(const std::string& url)
{
    return Error(std::string(texts::SENDING_FAILED) + " for url (" + url + ")");
}

// Builds request bodies whose values are all strings. The views are copied into the JSON, so the
// body may outlive the arguments. A name given twice keeps its last value.
Json body_of(std::initializer_list<std::pair<const char*, std::string_view>> members)
{
    Json body = Json::object();
    for (const auto& [name, value] : members)
        body[name] = std::string(value);
    return body;
}

} // namespace

// ---- records ----

Json Account::to_json() const
{
    // These names are the ones from_json reads back. The email is written even when there is none,
    // then as null, which from_json accepts again.
    Json out = Json::object();
    out["server"] = server;
    out["token"] = token;
    out["user_id"] = user_id;
    out["email"] = email ? Json(*email) : Json();
    out["device_id"] = device_id;
    return out;
}

std::string Account::to_bytes() const { return tavrik_common::write_compact(to_json()); }

// Accepts an object or an array of exactly five values in the order server, token, user_id, email,
// device_id. Unknown members of an object are ignored, but extra array elements are an error. The
// first wrong field ends the reading, and no partly filled account is returned.
Result<Account> Account::from_json(const Json& value)
{
    Account account;
    if (value.is_array()) {
        if (value.size() != 5)
            return Error("invalid length " + std::to_string(value.size()) + ", expected an array of 5 elements");
        account.server = TAVRIK_TRY(string_element(value[0]));
        account.token = TAVRIK_TRY(string_element(value[1]));
        account.user_id = TAVRIK_TRY(string_element(value[2]));
        account.email = TAVRIK_TRY(optional_string(value[3]));
        account.device_id = TAVRIK_TRY(string_element(value[4]));
        return account;
    }
    if (!value.is_object())
        return wrong_type(value, "an account");
    account.server = TAVRIK_TRY(string_member(value, "server"));
    account.token = TAVRIK_TRY(string_member(value, "token"));
    account.user_id = TAVRIK_TRY(string_member(value, "user_id"));
    // The email is the one member that may be absent; absent and null both leave it empty. In the
    // array form its place must still be filled, with null if need be.
    if (auto it = value.find("email"); it != value.end())
        account.email = TAVRIK_TRY(optional_string(*it));
    account.device_id = TAVRIK_TRY(string_member(value, "device_id"));
    return account;
}

Result<Account> Account::parse(std::string_view text)
{
    // Unlike parse_reply, this hands on the parser's own error. The parameter hides the helper
    // function text(), so that helper cannot be called by its plain name in here.
    auto parsed = tavrik_common::parse_json(text);
    if (!parsed)
        return Error::from(parsed.error());
    return from_json(*parsed);
}

Json RemoteNotebook::to_json() const
{
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["role"] = role;
    return out;
}

// Takes an object or an array of id, name and role. NotebookListReader below accepts the same
// shapes without using this method, so a change to the fields or their order must be made in both.
Result<RemoteNotebook> RemoteNotebook::from_json(const Json& value)
{
    RemoteNotebook notebook;
    if (value.is_array()) {
        if (value.size() != 3)
            return Error("invalid length " + std::to_string(value.size()) + ", expected an array of 3 elements");
        notebook.id = TAVRIK_TRY(string_element(value[0]));
        notebook.name = TAVRIK_TRY(string_element(value[1]));
        notebook.role = TAVRIK_TRY(string_element(value[2]));
        return notebook;
    }
    if (!value.is_object())
        return wrong_type(value, "a remote notebook");
    notebook.id = TAVRIK_TRY(string_member(value, "id"));
    notebook.name = TAVRIK_TRY(string_member(value, "name"));
    notebook.role = TAVRIK_TRY(string_member(value, "role"));
    return notebook;
}

namespace {

// The test looks at how the number is stored, not at its value: 5.0 is held as a floating-point
// number and is refused, and so is a positive number stored as a signed integer.
Result<std::uint64_t> unsigned_element(const Json& value)
{
    // Negative, fractional and null values are no count.
    if (!value.is_number_unsigned())
        return wrong_type(value, "u64");
    return value.get<std::uint64_t>();
}

Result<std::uint64_t> unsigned_member(const Json& object, std::string_view name)
{
    auto it = object.find(name);
    if (it == object.end())
        return missing_field(name);
    return unsigned_element(*it);
}

// The result points into the object, so it is valid only while that object lives unchanged. Null
// means absent; a member holding a JSON null still gives a pointer.
const Json* member_of(const Json& object, std::string_view name)
{
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Lets a caller hand a nested value to another reader while an absent member still gives the
// missing-field error with its name.
Result<const Json*> required(const Json& object, std::string_view name)
{
    const Json* value = member_of(object, name);
    if (!value)
        return missing_field(name);
    return value;
}

Error wrong_length(const Json& value, std::size_t expected)
{
    return Error("invalid length " + std::to_string(value.size()) + ", expected an array of " + std::to_string(expected)
        + " elements");
}

// A record given as an array of its values: its elements, or the error.
Result<const Json*> record_array(const Json& value, std::size_t fields)
{
    // The caller must have checked that the value is an array, since only the length is tested
    // here. The callers use this for its error and go on reading from their own value.
    if (value.size() != fields)
        return wrong_length(value, fields);
    return &value;
}

// One bad element fails the whole list, so a caller gets either all the records or an error. An
// empty array gives an empty vector.
template<typename T>
Result<std::vector<T>> list_of(const Json& value)
{
    if (!value.is_array())
        return wrong_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value)
        out.push_back(TAVRIK_TRY(T::from_json(element)));
    return out;
}

// Integers are accepted along with fractions, and both are converted to float. Exactly two
// elements are required; the size of the numbers is not limited here.
Result<std::array<float, 2>> point_of(const Json& value)
{
    if (!value.is_array())
        return wrong_type(value, "an array of two numbers");
    if (value.size() != 2)
        return wrong_length(value, 2);
    std::array<float, 2> point {};
    for (std::size_t i = 0; i < 2; ++i) {
        if (!value[i].is_number())
            return wrong_type(value[i], "f32");
        point[i] = value[i].get<float>();
    }
    return point;
}

// Starting from an explicit array makes an empty vector come out as [] and not as null, which
// list_of would refuse when reading it back.
template<typename T>
Json list_json(const std::vector<T>& items)
{
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(item.to_json());
    return out;
}

} // namespace

Json NotebookStorageUsage::to_json() const
{
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["used_bytes"] = used_bytes;
    return out;
}

Result<NotebookStorageUsage> NotebookStorageUsage::from_json(const Json& value)
{
    NotebookStorageUsage usage;
    if (value.is_array()) {
        TAVRIK_TRY(record_array(value, 3));
        usage.id = TAVRIK_TRY(string_element(value[0]));
        usage.name = TAVRIK_TRY(string_element(value[1]));
        usage.used_bytes = TAVRIK_TRY(unsigned_element(value[2]));
        return usage;
    }
    if (!value.is_object())
        return wrong_type(value, "struct NotebookStorageUsage");
    usage.id = TAVRIK_TRY(string_member(value, "id"));
    usage.name = TAVRIK_TRY(string_member(value, "name"));
    usage.used_bytes = TAVRIK_TRY(unsigned_member(value, "used_bytes"));
    return usage;
}

Json StorageUsage::to_json() const
{
    Json out = Json::object();
    out["limit_bytes"] = limit_bytes;
    out["used_bytes"] = used_bytes;
    out["notebooks_bytes"] = notebooks_bytes;
    out["images_bytes"] = images_bytes;
    out["files_bytes"] = files_bytes;
    out["notebooks"] = list_json(notebooks);
    return out;
}

// The five counts are read through two parallel tables: entry i of counts is the member whose JSON
// name is entry i of names. The same order gives array positions 0 to 4, with the notebooks at
// position 5. A new count has to be added to both tables, to the loop bounds and to the array
// length.
Result<StorageUsage> StorageUsage::from_json(const Json& value)
{
    StorageUsage usage;
    std::uint64_t StorageUsage::*const counts[] = { &StorageUsage::limit_bytes, &StorageUsage::used_bytes,
        &StorageUsage::notebooks_bytes, &StorageUsage::images_bytes, &StorageUsage::files_bytes };
    constexpr std::string_view names[] = { "limit_bytes", "used_bytes", "notebooks_bytes", "images_bytes", "files_bytes" };
    if (value.is_array()) {
        TAVRIK_TRY(record_array(value, 6));
        // The index binds before the member access, so this picks the pointer to member first and
        // then assigns the field of usage that it denotes.
        for (std::size_t i = 0; i < 5; ++i)
            usage.*counts[i] = TAVRIK_TRY(unsigned_element(value[i]));
        usage.notebooks = TAVRIK_TRY(list_of<NotebookStorageUsage>(value[5]));
        return usage;
    }
    if (!value.is_object())
        return wrong_type(value, "struct StorageUsage");
    for (std::size_t i = 0; i < 5; ++i)
        usage.*counts[i] = TAVRIK_TRY(unsigned_member(value, names[i]));
    // The inner step fails if the member is absent, the outer one if it is no list or holds a bad
    // entry. A missing list is therefore an error and is not read as an empty one.
    usage.notebooks = TAVRIK_TRY(list_of<NotebookStorageUsage>(*TAVRIK_TRY(required(value, "notebooks"))));
    return usage;
}

Json CanvasPointer::to_json() const
{
    Json out = Json::object();
    out["id"] = id;
    out["user_id"] = user_id;
    out["name"] = name;
    out["point"] = Json::array({ point[0], point[1] });
    return out;
}

Result<CanvasPointer> CanvasPointer::from_json(const Json& value)
{
    CanvasPointer pointer;
    if (value.is_array()) {
        TAVRIK_TRY(record_array(value, 4));
        pointer.id = TAVRIK_TRY(string_element(value[0]));
        pointer.user_id = TAVRIK_TRY(string_element(value[1]));
        pointer.name = TAVRIK_TRY(string_element(value[2]));
        pointer.point = TAVRIK_TRY(point_of(value[3]));
        return pointer;
    }
    if (!value.is_object())
        return wrong_type(value, "struct CanvasPointer");
    pointer.id = TAVRIK_TRY(string_member(value, "id"));
    pointer.user_id = TAVRIK_TRY(string_member(value, "user_id"));
    pointer.name = TAVRIK_TRY(string_member(value, "name"));
    // As with the notebooks of StorageUsage, an absent point and a malformed point give different
    // errors.
    pointer.point = TAVRIK_TRY(point_of(*TAVRIK_TRY(required(value, "point"))));
    return pointer;
}

Json CanvasPresence::to_json() const
{
    Json out = Json::object();
    out["cursor"] = cursor;
    out["peers"] = list_json(peers);
    return out;
}

Result<CanvasPresence> CanvasPresence::from_json(const Json& value)
{
    CanvasPresence presence;
    if (value.is_array()) {
        TAVRIK_TRY(record_array(value, 2));
        presence.cursor = TAVRIK_TRY(string_element(value[0]));
        presence.peers = TAVRIK_TRY(list_of<CanvasPointer>(value[1]));
        return presence;
    }
    if (!value.is_object())
        return wrong_type(value, "struct CanvasPresence");
    presence.cursor = TAVRIK_TRY(string_member(value, "cursor"));
    presence.peers = TAVRIK_TRY(list_of<CanvasPointer>(*TAVRIK_TRY(required(value, "peers"))));
    return presence;
}

// ---- replies ----

template<>
Result<Json> decode_reply<Json>(std::string_view body)
{
    // Any valid JSON passes, even a bare null or number. Callers that take a plain Json therefore
    // test is_object() before they look for members.
    return parse_reply(body);
}

// Only the outer array is checked. The elements may have any shape, so whoever walks the list has
// to test each one, as account_from_session does with the devices.
template<>
Result<std::vector<Json>> decode_reply<std::vector<Json>>(std::string_view body)
{
    Json value = TAVRIK_TRY(parse_reply(body));
    if (!value.is_array())
        return text(texts::DECODING_FAILED);
    return std::vector<Json>(value.begin(), value.end());
}

// The detailed field error of from_json is replaced by the fixed decoding text, so a reply of the
// wrong shape reads the same as one that is no JSON.
template<>
Result<RemoteNotebook> decode_reply<RemoteNotebook>(std::string_view body)
{
    Json value = TAVRIK_TRY(parse_reply(body));
    auto notebook = RemoteNotebook::from_json(value);
    if (!notebook)
        return text(texts::DECODING_FAILED);
    return std::move(notebook).value();
}

namespace {

// The common path for records read from a reply: parse, convert, and reduce a failure of either
// step to the fixed decoding text. T needs a static from_json that returns a Result.
template<typename T>
Result<T> decode_record(std::string_view body)
{
    Json value = TAVRIK_TRY(parse_reply(body));
    auto record = T::from_json(value);
    if (!record)
        return text(texts::DECODING_FAILED);
    return std::move(record).value();
}

} // namespace

template<>
Result<StorageUsage> decode_reply<StorageUsage>(std::string_view body)
{
    return decode_record<StorageUsage>(body);
}

template<>
Result<CanvasPresence> decode_reply<CanvasPresence>(std::string_view body)
{
    return decode_record<CanvasPresence>(body);
}

namespace {

// Reads a list of remote notebooks straight from the parser's events,
// without building the JSON tree first: listing notebooks runs before every
// sync, and the tree took most of the client's time per call. It accepts
// exactly what RemoteNotebook::from_json over parse_json accepts (repeated
// members refused at any depth, other members of any shape ignored).
class NotebookListReader final : public nlohmann::json_sax<Json> {
public:
    // Filled by close() as each element ends. After a refused reply it may hold the elements read
    // so far, so it is to be used only when the parse has succeeded.
    std::vector<RemoteNotebook> notebooks;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    // JSON text has no binary values, so this event is refused.
    bool binary(binary_t&) override { return false; }
    bool string(string_t& value) override
    {
        // In an array element the position picks the field. For ["a","b","c"] the index goes 0, 1,
        // 2 and m_seen becomes 1, 3, 7. A fourth string is refused before field() is called.
        if (m_depth == 2 && m_element_is_array) {
            if (m_index >= 3)
                return false;
            field(m_index++) = value;
            m_seen |= 1u << (m_index - 1);
            return true;
        }
        // In an object element the last key decides: a known one stores the string, another one
        // drops it. m_member can stay set, because the next event is either a key, which sets it
        // anew, or the end of the object.
        if (m_depth == 2) {
            if (m_member >= 0) {
                field(m_member) = value;
                m_seen |= 1u << m_member;
            }
            return true;
        }
        // Deeper strings belong to an ignored member and are accepted. At depth 0 or 1 the string
        // would stand in place of the list or of a notebook, so the parse stops.
        return m_depth > 2;
    }
    bool start_object(std::size_t) override
    {
        // open() comes first because it may refuse the object; only then is a key list claimed for
        // it.
        if (!open(false))
            return false;
        // The key lists are kept between objects so that their room is reused.
        if (m_open_objects == m_keys.size())
            m_keys.emplace_back();
        // Clearing empties the list but keeps its capacity. m_open_objects counts objects and not
        // arrays, so it can be smaller than m_depth.
        m_keys[m_open_objects++].clear();
        return true;
    }
    bool key(string_t& name) override
    {
        // The list of the innermost open object. Each name is compared with those before it in the
        // same object, so the same name may appear again in a nested or a later one.
        auto& keys = m_keys[m_open_objects - 1];
        for (const auto& seen : keys)
            if (seen == name)
                return false;
        keys.push_back(name);
        if (m_depth == 2) {
            // The numbers match those of field() and the bits of m_seen. Names are looked up at
            // depth 2 only, so an "id" inside an ignored member does not overwrite the notebook's
            // id.
            m_member = name == "id" ? 0 : name == "name" ? 1 : name == "role" ? 2 : -1;
            if (m_member >= 0 && (m_seen & (1u << m_member)))
                return false;
        }
        return true;
    }
    bool end_object() override
    {
        // Gives the key list back before closing, so that the enclosing object's list is the
        // innermost again.
        --m_open_objects;
        return close();
    }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    // Returning false ends the parse as failed; the caller puts its own text in place of the
    // parser's.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::string& field(int index)
    {
        // Maps 0, 1 and 2 to id, name and role. This order is also the order of an element array
        // and of the bits in m_seen.
        RemoteNotebook& n = m_current;
        return index == 0 ? n.id : index == 1 ? n.name : n.role;
    }
    // A scalar is allowed only inside an ignored member.
    bool scalar()
    {
        // The value of a known member must be a string, so null or a number there fails, while the
        // same value under an unknown name passes. Inside an element array, or directly in the
        // list, a scalar is refused by the last line.
        if (m_depth == 2 && !m_element_is_array) {
            const bool known = m_member >= 0;
            m_member = -1;
            return !known;
        }
        return m_depth > 2;
    }
    // Called for both objects and arrays, with the depth still that of the enclosing value: 0 is
    // the reply itself, 1 a notebook, 2 the value of one of its members.
    bool open(bool array)
    {
        if (m_depth == 0 && !array)
            return false; // the reply must be a list
        if (m_depth == 2 && (m_element_is_array || m_member >= 0))
            return false; // a field that is no string
        // A new notebook begins. All the state of the previous one is reset here, including
        // m_current, which close() has moved from.
        if (m_depth == 1) {
            m_element_is_array = array;
            m_current = RemoteNotebook();
            m_seen = 0;
            m_index = 0;
            m_member = -1;
        }
        ++m_depth;
        return true;
    }
    bool close()
    {
        --m_depth;
        // A depth of 1 after the step down means that a notebook has just ended. The value 7 is 1
        // + 2 + 4, so all three fields must have been seen. The outer list itself ends at depth 0
        // without a check, which is why [] gives an empty list.
        if (m_depth == 1) {
            if (m_seen != 7 || (m_element_is_array && m_index != 3))
                return false;
            notebooks.push_back(std::move(m_current));
        }
        // The object or array just closed was the value of an ignored member, and the reader is
        // back among the notebook's own members.
        if (m_depth == 2 && !m_element_is_array)
            m_member = -1;
        return true;
    }

    // 0 before the list, 1 inside it, 2 inside a notebook, and more inside an ignored member.
    int m_depth = 0;
    bool m_element_is_array = false;
    RemoteNotebook m_current;
    unsigned m_seen = 0; // bits of id, name, role
    int m_index = 0; // next field of an element array
    int m_member = -1; // the field the last key named, -1 for another
    std::vector<std::vector<std::string>> m_keys; // keys of each open object
    // The first m_open_objects entries of m_keys are in use; those after them are spare lists
    // waiting for reuse.
    std::size_t m_open_objects = 0;
};

} // namespace

// The tests for the mark and the NUL byte come before the parser because the library skips a
// leading byte-order mark and takes a NUL byte as the end of input. Without them [] followed by a
// NUL and more text would pass as an empty list.
template<>
Result<std::vector<RemoteNotebook>> decode_reply<std::vector<RemoteNotebook>>(std::string_view body)
{
    // As parse_json: no byte-order mark, no NUL byte.
    if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos)
        return text(texts::DECODING_FAILED);
    NotebookListReader reader;
    bool parsed = false;
    try {
        // The last two arguments ask for strict parsing, so that text after the list is an error,
        // and for comments to be refused.
        parsed = Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json, true, false);
    } catch (const Json::exception&) {
        parsed = false;
    }
    if (!parsed)
        return text(texts::DECODING_FAILED);
    // The vector is moved out only after a successful parse, so a partial list does not leave this
    // function.
    return std::move(reader.notebooks);
}

// ---- addresses and the envelope ----

Result<std::string> server_url(std::string_view address)
{
    // Checks a server address and returns it without the trailing slash, ready for "/" and a path
    // to be appended. An address that does not parse keeps the parser's error; one that breaks any
    // other rule, such as having a query, credentials or a path beyond "/", gets the one fixed
    // text.
    auto parsed = tavrik_common::url::parse(address);
    if (!parsed)
        return Error::from(parsed.error());
    const auto& url = *parsed;
    const bool allowed_scheme = url.scheme == "https" || (url.scheme == "http" && is_local_host(url.host));
    if (!allowed_scheme || url.has_credentials() || url.query || url.fragment || url.opaque_path
        || url.path_text() != "/")
        return text(texts::HTTPS_REQUIRED);
    std::string out = url.serialize();
    // Relies on the checks above: with the path exactly "/" and no query or fragment, the slash is
    // the last character. If those checks were loosened, this would cut off something else.
    out.pop_back(); // the path's "/"
    return out;
}

namespace detail {
// Changes the client of an existing Api. Sign-in passes the setting on to the Api it creates for
// the new session.
void set_ca_file(Api& api, std::string path) { api.m_client->set_ca_file(std::move(path)); }
}

// Checks neither argument; create() tests the address and the client before it calls this.
Api::Api(Account account, std::unique_ptr<http::Client> client)
    : m_account(std::move(account)), m_client(std::move(client))
{
}
// Moving hands over the client, so the source is left with a null m_client. The members are
// defaulted here, where http::Client is a complete type, as destroying the unique_ptr requires.
Api::Api(Api&&) noexcept = default;
Api& Api::operator=(Api&&) noexcept = default;
Api::~Api() = default;

Result<Api> Api::create(Account account)
{
    // Only the verdict is used. The account keeps its address as given, and requests are built
    // from that text, so it should already be in the form server_url returns.
    TAVRIK_TRY(server_url(account.server));
    auto client = http::Client::create();
    if (!client)
        return text(texts::BUILDER_ERROR);
    return Api(std::move(account), std::move(client));
}

Result<Api> Api::anonymous(std::string_view server)
{
    // Starts an Api for signing in: the token and the ids stay empty, and send() therefore adds no
    // Authorization header. The address is stored in its normalised form.
    Account account;
    account.server = TAVRIK_TRY(server_url(server));
    return create(std::move(account));
}

Result<std::string> Api::send(std::string_view method, std::string_view path, const std::optional<Json>& body,
    std::chrono::milliseconds timeout, Bearer bearer)
{
    // Performs one request to the sync server and returns the body of a 2xx reply. The path has no
    // leading slash, since one is added here, and its variable parts must already be encoded.
    // Every other ending becomes an error, in the order no reply, broken body, body over the
    // limit, failed status.
    if (!http::valid_method(method))
        return text(texts::INVALID_METHOD);
    http::Request request;
    request.method = std::string(method);
    request.url = m_account.server + "/" + std::string(path);
    request.timeout = timeout;
    request.body_limit = MAX_REPLY_BYTES;
    if (bearer == Bearer::Send && !m_account.token.empty())
        request.headers.emplace_back("Authorization", "Bearer " + m_account.token);
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = tavrik_common::write_compact(*body);
    }
    auto response = m_client->perform(request);
    switch (response.outcome) {
    case http::Outcome::NoReply:
        return sending_failed(request.url);
    case http::Outcome::BodyFailed:
        // The status arrived but the body broke off. A 2xx is then a decoding failure; another
        // status is reported with the default message, because the part of the body that arrived
        // is not looked at.
        if (response.status >= 200 && response.status <= 299)
            return text(texts::DECODING_FAILED);
        return failed_reply(response.status, {});
    case http::Outcome::Complete:
        break;
    }
    // A complete reply can still be over the limit, and its body is then treated like a broken
    // one. A 500 with too long a body thus gives the status with the default message.
    if (response.over_limit) {
        if (response.status >= 200 && response.status <= 299)
            return text(texts::DECODING_FAILED);
        return failed_reply(response.status, {});
    }
    // Redirects that reach this point count as failures too, since only 200 to 299 is success. An
    // empty 2xx body is returned as it is, and the decoding step judges it.
    if (response.status < 200 || response.status > 299)
        return failed_reply(response.status, response.body);
    return std::move(response.body);
}

Result<Json> Api::request(std::string_view method, std::string_view path, const std::optional<Json>& body)
{
    return request_with_timeout<Json>(method, path, body, DEFAULT_TIMEOUT);
}

// ---- sign-in ----

Result<Json> Api::request_code(std::string_view email)
{
    return request("POST", "auth/request-code", body_of({ { "email", email } }));
}

Result<Account> Api::verify_code(std::string_view challenge_id, std::string_view code, std::string_view device_name)
{
    // The code is exchanged for a session, and the device is looked up or registered before the
    // account is returned. This Api is not changed by it, so a caller continues with a new Api
    // made from the result.
    Json session = TAVRIK_TRY(request("POST", "auth/verify-code", body_of({ { "challenge_id", challenge_id }, { "code", code } })));
    return account_from_session(session, device_name);
}

Result<Json> Api::begin_login() { return request("POST", "auth/handoffs", std::nullopt); }

// Asks once and does not wait or repeat. An empty optional means the login is still pending, so
// the caller is to ask again; an account means it is done; an error is an error of the request or
// of the session.
Result<std::optional<Account>> Api::poll_login(std::string_view id, std::string_view poll_secret,
    std::string_view device_name)
{
    Json reply = TAVRIK_TRY(request("POST", "auth/handoffs/poll", body_of({ { "id", id }, { "poll_secret", poll_secret } })));
    if (reply.is_object()) {
        auto pending = reply.find("pending");
        // Only a boolean true counts as pending. Any other reply is read as a session, so one with
        // neither a pending mark nor a token ends as a missing session token.
        if (pending != reply.end() && pending->is_boolean() && pending->get<bool>())
            return std::optional<Account>();
    }
    Account account = TAVRIK_TRY(account_from_session(reply, device_name));
    return std::optional<Account>(std::move(account));
}

Result<Account> Api::account_from_session(const Json& session, std::string_view device_name)
{
    // Starting from a copy keeps the server address. The token, user and email are replaced below,
    // and the device id is set before either successful return.
    Account account = m_account;
    // The presence test has to come first, because the index operator on a constant JSON object
    // must not be used with an absent name.
    const Json* token = session.is_object() && session.contains("access_token") ? &session["access_token"] : nullptr;
    if (!token || !token->is_string())
        return text(texts::MISSING_SESSION_TOKEN);
    account.token = token->get<std::string>();
    const Json* user = session.is_object() && session.contains("user") ? &session["user"] : nullptr;
    const Json* user_id = user && user->is_object() && user->contains("id") ? &(*user)["id"] : nullptr;
    if (!user_id || !user_id->is_string())
        return text(texts::MISSING_ACCOUNT_ID);
    account.user_id = user_id->get<std::string>();
    // Cleared first, so that an email from the copied account does not stay beside another user's
    // id. A missing or non-string email is no error.
    account.email.reset();
    if (auto it = user->find("email"); it != user->end() && it->is_string())
        account.email = it->get<std::string>();

    // The device calls need the new token, which this Api does not hold, so a second Api is made
    // for them. The account is copied into it because its device id is still to be filled in.
    Api signed_in = TAVRIK_TRY(Api::create(account));
    // The new client starts with its own settings; without this line a CA file set on this Api
    // would not apply to the device calls.
    signed_in.m_client->set_ca_file(m_client->ca_file());
    auto devices = TAVRIK_TRY(signed_in.request_with_timeout<std::vector<Json>>("GET", "devices", std::nullopt, DEFAULT_TIMEOUT));
    // Looks for a device of the same name to use again, so that signing in repeatedly under one
    // name does not register a new device each time. Entries that are no objects, have another
    // name or are revoked are passed over, and the first match wins.
    for (const auto& device : devices) {
        if (!device.is_object())
            continue;
        auto name = device.find("name");
        if (name == device.end() || !name->is_string() || name->get<std::string>() != device_name)
            continue;
        auto revoked = device.find("revoked_at");
        // A missing revoked_at and a null one both mean that the device is still active.
        if (revoked != device.end() && !revoked->is_null())
            continue;
        auto id = device.find("id");
        // A matching device without a usable id ends the sign-in with an error; it does not fall
        // through to registering a second device of that name.
        if (id == device.end() || !id->is_string())
            return text(texts::MISSING_DEVICE_ID);
        account.device_id = id->get<std::string>();
        return account;
    }
    Json registered = TAVRIK_TRY(signed_in.request("POST", "devices", body_of({ { "name", device_name } })));
    // The object test is repeated below because for another kind of value the iterator is just the
    // end, which must not be dereferenced.
    auto id = registered.is_object() ? registered.find("id") : registered.end();
    if (!registered.is_object() || id == registered.end() || !id->is_string())
        return text(texts::MISSING_DEVICE_ID);
    account.device_id = id->get<std::string>();
    return account;
}

// Only tells the server. The token in m_account is not cleared here.
Result<Json> Api::logout() { return request("POST", "auth/logout", std::nullopt); }

// ---- notebooks, invitations and health ----

Result<std::vector<RemoteNotebook>> Api::notebooks()
{
    return request_with_timeout<std::vector<RemoteNotebook>>("GET", "notebooks", std::nullopt, DEFAULT_TIMEOUT);
}

Result<RemoteNotebook> Api::create_notebook(std::string_view name)
{
    return request_with_timeout<RemoteNotebook>("POST", "notebooks", body_of({ { "name", name } }), DEFAULT_TIMEOUT);
}

Result<RemoteNotebook> Api::create_notebook_with_id(std::string_view id, std::string_view name)
{
    return request_with_timeout<RemoteNotebook>("POST", "notebooks", body_of({ { "id", id }, { "name", name } }),
        DEFAULT_TIMEOUT);
}

Result<Json> Api::delete_notebook(std::string_view id)
{
    // Checked before the path is built: an empty id would otherwise turn the request into a DELETE
    // of the path "notebooks/" itself.
    if (!tavrik_common::parse_uuid(id))
        return text(texts::INVALID_NOTEBOOK_ID);
    return request("DELETE", "notebooks/" + encode_component(id), std::nullopt);
}

Result<Json> Api::invite(std::string_view notebook_id, std::string_view email, std::string_view role)
{
    return request("POST", "notebooks/" + encode_component(notebook_id) + "/invites",
        body_of({ { "email", email }, { "role", role } }));
}

Result<Json> Api::accept(std::string_view token)
{
    return request("POST", "invites/accept", body_of({ { "token", token } }));
}

Result<std::vector<Json>> Api::members(std::string_view notebook_id)
{
    return request_with_timeout<std::vector<Json>>("GET", "notebooks/" + encode_component(notebook_id) + "/members",
        std::nullopt, DEFAULT_TIMEOUT);
}

Result<bool> Api::wait_for_changes(std::string_view notebook_id, std::string_view after)
{
    // The server gets DEFAULT_TIMEOUT to answer, since request() applies it. The reply says only
    // whether something changed after the given position; it brings neither the changes nor a new
    // position.
    Json reply = TAVRIK_TRY(request("GET",
        "notebooks/" + encode_component(notebook_id) + "/changes?after=" + encode_component(after), std::nullopt));
    auto changed = reply.is_object() ? reply.find("changed") : reply.end();
    // A missing or non-boolean "changed" is an error and is not taken for "no change", so a caller
    // does not mistake a wrong reply for an idle notebook.
    if (!reply.is_object() || changed == reply.end() || !changed->is_boolean())
        return text(texts::INVALID_CHANGE_NOTIFICATION);
    return changed->get<bool>();
}

Result<void> Api::health()
{
    // Does not go through send(): it carries no token, has its own timeout, and reports any status
    // outside 2xx as an offline server. An Api that has been moved from has no client, which this
    // test catches.
    if (!m_client)
        return text(texts::BUILDER_ERROR);
    http::Request request;
    request.method = "GET";
    request.url = m_account.server + "/health";
    request.timeout = HEALTH_TIMEOUT;
    request.body_limit = MAX_REPLY_BYTES;
    auto response = m_client->perform(request);
    if (response.outcome == http::Outcome::NoReply)
        return sending_failed(request.url);
    // The status is judged before the body, so a 503 whose body broke off still reads as offline
    // and not as a decoding failure.
    if (response.status < 200 || response.status > 299)
        return text(texts::SERVER_OFFLINE);
    if (response.outcome != http::Outcome::Complete || response.over_limit)
        return text(texts::DECODING_FAILED);
    Json reply = TAVRIK_TRY(parse_reply(response.body));
    auto status = reply.is_object() ? reply.find("status") : reply.end();
    // A server that answers 200 but reports anything except the exact text ok is reachable but not
    // ready, which has its own text.
    if (!reply.is_object() || status == reply.end() || !status->is_string() || status->get<std::string>() != "ok")
        return text(texts::SERVER_NOT_READY);
    return {};
}

// ---- attachments ----

namespace {

constexpr std::string_view IMAGE_POLICY = "2048-500kb-v1";

bool is_hex_digest(std::string_view text)
{
    // Exactly 64 hexadecimal digits, that is 32 bytes, in either case.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Changes the letters A to Z only and does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_case(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

// Checksums are hexadecimal: the case of a digit carries nothing.
bool same_digest(std::string_view a, std::string_view b)
{
    // The lengths are compared first because std::equal takes b to be at least as long as a and
    // would read past its end otherwise.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Transfer addresses come from the server. They obey the rule of server
// addresses (https, or http on this machine), since an upload carries
// server-signed headers and the notebook's bytes.
bool usable_transfer_address(std::string_view address)
{
    // Looser than server_url: a path, a query or credentials are allowed here, because a transfer
    // address names a single object and not a server.
    auto parsed = tavrik_common::url::parse(address);
    if (!parsed)
        return false;
    return parsed->scheme == "https" || (parsed->scheme == "http" && is_local_host(parsed->host));
}

Error status_failed(int status, const std::string& url)
{
    // Meant for statuses 400 to 599, which both callers test beforehand; 499 still reads as a
    // client error and 500 as a server error. A status without a known phrase gets a placeholder,
    // so the parentheses keep their form.
    const std::string_view phrase = http::reason_phrase(status);
    return Error(std::string(status < 500 ? texts::STATUS_CLIENT_ERROR : texts::STATUS_SERVER_ERROR) + " ("
        + std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase))
        + ") for url (" + url + ")");
}

Result<std::string> checksum_of(const Json& reply)
{
    const Json* hash = reply.is_object() ? member_of(reply, "hash") : nullptr;
    if (!hash || !hash->is_string() || !is_hex_digest(hash->get_ref<const std::string&>()))
        return text(texts::MISSING_STORED_CHECKSUM);
    // Brought to lower case, so that stored checksums have one spelling whatever the server sends.
    return lower_case(hash->get_ref<const std::string&>());
}

} // namespace

Result<StoredBlob> Api::put_blob(std::string_view notebook_id, std::string_view bytes)
{
    // Stores a blob in up to three steps: announce its hash and size, upload the bytes to the
    // address the server returns, then report the upload as complete. The first step can end the
    // work when the server already has the bytes.
    const std::string attachments = "notebooks/" + encode_component(notebook_id) + "/attachments";
    Json body = Json::object();
    body["hash"] = hash(bytes);
    body["size"] = static_cast<std::uint64_t>(bytes.size());
    body["image_policy"] = std::string(IMAGE_POLICY);
    Json reply = TAVRIK_TRY(request("POST", attachments, body));

    const Json* blob_id = reply.is_object() ? member_of(reply, "blob_id") : nullptr;
    if (!blob_id || !blob_id->is_string())
        return text(texts::INVALID_BLOB_RESPONSE);
    StoredBlob stored;
    stored.id = blob_id->get<std::string>();
    const Json* exists = member_of(reply, "exists");
    // Only a boolean true skips the upload; an absent or odd value leads on to it. The checksum
    // must then be in this first reply, because no completion reply will follow.
    if (exists && exists->is_boolean() && exists->get<bool>()) {
        stored.checksum = TAVRIK_TRY(checksum_of(reply));
        return stored;
    }

    const Json* upload_url = member_of(reply, "upload_url");
    if (!upload_url || !upload_url->is_string())
        return text(texts::MISSING_UPLOAD_URL);
    // Sent through the client directly and not by send(), since the address is a full one. The
    // account's token is not added; the request carries the headers the server listed.
    http::Request upload;
    upload.method = "PUT";
    upload.url = upload_url->get<std::string>();
    upload.timeout = DEFAULT_TIMEOUT;
    const Json* headers = member_of(reply, "headers");
    if (!headers || !headers->is_object())
        return text(texts::MISSING_UPLOAD_HEADERS);
    for (auto it = headers->begin(); it != headers->end(); ++it) {
        // A header whose value is no string is sent with an empty value.
        std::string value = it->is_string() ? it->get<std::string>() : std::string();
        // A name or value that would change the request's framing is
        // refused before anything is sent.
        if (!http::valid_header(it.key(), value))
            return text(texts::BUILDER_ERROR);
        upload.headers.emplace_back(it.key(), std::move(value));
    }
    if (!usable_transfer_address(upload.url))
        return text(texts::BUILDER_ERROR);
    // The bytes are lent to the request, so the caller's buffer has to stay valid until perform()
    // returns.
    upload.borrowed_body = bytes;
    // Only the status counts; the body is kept short all the same.
    upload.body_limit = MAX_REPLY_BYTES;
    const http::Response sent = m_client->perform(upload);
    if (sent.outcome == http::Outcome::NoReply)
        return sending_failed(upload.url);
    // Has to come before the general test, which would otherwise report 507 as a plain server
    // error.
    if (sent.status == 507)
        return text(texts::STORAGE_FULL);
    // Statuses below 400 go on to the completion step, and so does a reply whose body broke off;
    // the server's answer to that step decides whether the upload counts.
    if (sent.status >= 400 && sent.status <= 599)
        return status_failed(sent.status, upload.url);

    // The checksum returned is the one the server reports for the finished attachment. A failure
    // here returns no StoredBlob, although the bytes have been sent.
    Json completed = TAVRIK_TRY(request("POST", attachments + "/" + encode_component(stored.id) + "/complete", std::nullopt));
    stored.checksum = TAVRIK_TRY(checksum_of(completed));
    return stored;
}

Result<std::string> Api::get_blob(std::string_view notebook_id, std::string_view blob_id, std::string_view expected)
{
    // The first request only fetches the address; the bytes come from a second one, sent without
    // the account's token.
    Json reply = TAVRIK_TRY(request("GET",
        "notebooks/" + encode_component(notebook_id) + "/attachments/" + encode_component(blob_id), std::nullopt));
    const Json* download_url = reply.is_object() ? member_of(reply, "download_url") : nullptr;
    if (!download_url || !download_url->is_string())
        return text(texts::MISSING_DOWNLOAD_URL);
    http::Request download;
    download.method = "GET";
    download.url = download_url->get<std::string>();
    download.timeout = DEFAULT_TIMEOUT;
    download.body_limit = MAX_BLOB_BYTES;
    if (!usable_transfer_address(download.url))
        return text(texts::BUILDER_ERROR);
    http::Response response = m_client->perform(download);
    if (response.outcome == http::Outcome::NoReply)
        return sending_failed(download.url);
    if (response.status >= 400 && response.status <= 599)
        return status_failed(response.status, download.url);
    // Tested before the broken body, so a download cut at MAX_BLOB_BYTES is reported as a mismatch
    // whatever its outcome says.
    if (response.over_limit)
        return text(texts::CHECKSUM_MISMATCH);
    if (response.outcome == http::Outcome::BodyFailed)
        return text(texts::BODY_FAILED);
    // The last gate: bytes are returned only if their hash equals the expected one, with the case
    // of the digits ignored. This also catches a reply below 400 that is not the attachment.
    if (!same_digest(hash(response.body), expected))
        return text(texts::CHECKSUM_MISMATCH);
    return std::move(response.body);
}

// ---- storage and presence ----

Result<StorageUsage> Api::storage_usage()
{
    return request_with_timeout<StorageUsage>("GET", "me/storage", std::nullopt, DEFAULT_TIMEOUT);
}

Result<CanvasPresence> Api::canvas_presence(std::string_view notebook_id, std::string_view path,
    std::optional<std::array<float, 2>> point)
{
    // Sends this device's pointer for one canvas and gets back the presence of the others in the
    // same reply.
    if (!tavrik_common::parse_uuid(notebook_id))
        return text(texts::INVALID_NOTEBOOK_ID);
    // The bound itself is included: 1000000 passes, 1000001 does not. NaN and infinity fail as
    // well, and JSON could not carry them anyway.
    auto in_range = [](float v) { return std::isfinite(v) && std::fabs(v) <= 1e6f; };
    Json body = Json::object();
    body["device_id"] = m_account.device_id;
    body["path"] = std::string(path);
    // The point is sent only if it is given and both numbers are in range; otherwise null is sent.
    // A pointer that is out of range is thus no error, and the caller still receives the peers.
    body["point"] = point && in_range((*point)[0]) && in_range((*point)[1]) ? Json::array({ (*point)[0], (*point)[1] }) : Json();
    return request_with_timeout<CanvasPresence>("POST", "notebooks/" + encode_component(notebook_id) + "/canvas-presence",
        body, PRESENCE_TIMEOUT);
}

// ---- account profile ----

Result<profile::AccountProfile> Api::check_profile(std::string_view user_id, profile::AccountProfile received)
{
    // Used for profiles that arrive from the server, both on reading and after an update. The
    // account is compared first, so a profile of another user is refused whatever its content.
    if (received.user_id != user_id)
        return text(texts::PROFILE_ACCOUNT_MISMATCH);
    if (auto valid = profile::revision(received.revision); !valid)
        return Error::from(valid.error());
    // The received fields are put through the same validation as changes the user makes, so both
    // directions obey one set of rules.
    const profile::ProfileChanges fields { received.name, received.accent, received.avatar };
    if (auto valid = fields.validate(); !valid)
        return Error::from(valid.error());
    return received;
}

Result<profile::AccountProfile> Api::profile()
{
    // Both are needed: the token for the request, and the user id for comparing the profile that
    // comes back.
    if (m_account.token.empty() || m_account.user_id.empty())
        return text(texts::SIGN_IN_FOR_PROFILE);
    std::string body = TAVRIK_TRY(send("GET", "me/profile", std::nullopt, DEFAULT_TIMEOUT));
    Json value = TAVRIK_TRY(parse_reply(body));
    auto received = profile::AccountProfile::from_json(value);
    if (!received)
        return text(texts::DECODING_FAILED);
    // The errors of this check keep their own texts; only a body that cannot be read as a profile
    // becomes the decoding text.
    return check_profile(m_account.user_id, std::move(received).value());
}

Result<profile::ProfileUpdate> Api::update_profile(std::string_view base_revision, const profile::ProfileChanges& changes)
{
    // The sign-in, the revision and the changes are checked before anything is sent, so a wrong
    // argument costs no request.
    if (m_account.token.empty() || m_account.user_id.empty())
        return text(texts::SIGN_IN_FOR_PROFILE);
    if (auto valid = profile::revision(base_revision); !valid)
        return Error::from(valid.error());
    if (auto valid = changes.validate(); !valid)
        return Error::from(valid.error());

    Json body = Json::object();
    body["base_revision"] = std::string(base_revision);
    body["changes"] = changes.to_json();
    // Built by hand because send() would turn a 409 into an error text and lose the current
    // profile in its body.
    http::Request patch;
    patch.method = "PATCH";
    patch.url = m_account.server + "/me/profile";
    patch.timeout = DEFAULT_TIMEOUT;
    patch.headers.emplace_back("Authorization", "Bearer " + m_account.token);
    patch.headers.emplace_back("Content-Type", "application/json");
    patch.body = tavrik_common::write_compact(body);
    patch.body_limit = MAX_REPLY_BYTES;
    const http::Response response = m_client->perform(patch);
    if (response.outcome == http::Outcome::NoReply)
        return sending_failed(patch.url);
    // Applies to every status, so a 409 with a broken body is a decoding failure and not a
    // conflict.
    if (response.outcome == http::Outcome::BodyFailed || response.over_limit)
        return text(texts::DECODING_FAILED);
    // The body is read before the status: a reply that is no JSON fails so
    // whatever its status.
    Json reply = TAVRIK_TRY(parse_reply(response.body));

    // Handles the profile of an accepted update and that of a conflict alike. An unreadable
    // profile keeps the error of from_json here, where profile() replaces it with the decoding
    // text.
    auto checked = [this](const Json& value) -> Result<profile::AccountProfile> {
        auto received = profile::AccountProfile::from_json(value);
        if (!received)
            return Error::from(received.error());
        return check_profile(m_account.user_id, std::move(received).value());
    };
    // The second value tells the outcomes apart: false for an accepted update, true for a
    // conflict.
    if (response.status >= 200 && response.status <= 299)
        return profile::ProfileUpdate { TAVRIK_TRY(checked(reply)), false };
    // A conflict is a successful result and not an error: the caller receives the server's current
    // profile and can apply its changes again on that revision.
    if (response.status == 409) {
        const Json* current = reply.is_object() ? member_of(reply, "profile") : nullptr;
        if (!current)
            return text(texts::MISSING_CONFLICT_PROFILE);
        return profile::ProfileUpdate { TAVRIK_TRY(checked(*current)), true };
    }
    // The message in the reply is not used: a status of 500 gives HTTP 500: profile update failed.
    return Error(std::string(texts::HTTP_PREFIX) + std::to_string(response.status) + std::string(texts::PROFILE_UPDATE_FAILED));
}

} // namespace tavrik_sync::api
