// LEB128 numbers and the column encodings of the Automerge format: run-length
// encoded integers and strings, delta-encoded integers and boolean run
// columns. Decoders record the first fault in a `Failure` and then stop, so
// the hot loops carry no error values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_automerge::detail {

struct Failure {
    std::string message;

    bool failed() const { return !message.empty(); }
    // Keeps the first message.
    bool fail(std::string_view text)
    {
        if (message.empty())
            message = text;
        return false;
    }
};

class Reader {
public:
    Reader() = default;
    explicit Reader(std::string_view data)
        : m_begin(reinterpret_cast<const std::uint8_t*>(data.data()))
        , m_pos(m_begin)
        , m_end(m_begin + data.size())
    {
    }

    bool at_end() const { return m_pos == m_end; }
    std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_pos); }
    std::size_t offset() const { return static_cast<std::size_t>(m_pos - m_begin); }

    bool read_byte(std::uint8_t& out, Failure& failure)
    {
        if (m_pos == m_end)
            return failure.fail("unexpected end of data");
        out = *m_pos++;
        return true;
    }

    bool read_bytes(std::size_t count, std::string_view& out, Failure& failure)
    {
        if (count > remaining())
            return failure.fail("unexpected end of data");
        out = std::string_view(reinterpret_cast<const char*>(m_pos), count);
        m_pos += count;
        return true;
    }

    // Unsigned LEB128 in its shortest form, at most 64 bits.
    bool read_uleb(std::uint64_t& out, Failure& failure)
    {
        std::uint64_t result = 0;
        unsigned shift = 0;
        for (int index = 0;; ++index) {
            if (m_pos == m_end)
                return failure.fail("truncated LEB128 number");
            std::uint8_t byte = *m_pos++;
            if (shift == 63 && byte > 1)
                return failure.fail("LEB128 number overflows 64 bits");
            result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) {
                if (byte == 0 && index > 0)
                    return failure.fail("overlong LEB128 number");
                break;
            }
            shift += 7;
        }
        out = result;
        return true;
    }

    // Signed LEB128 in its shortest form, within 64 bits.
    bool read_sleb(std::int64_t& out, Failure& failure)
    {
        std::uint64_t result = 0;
        unsigned shift = 0;
        std::uint8_t byte = 0;
        std::uint8_t previous = 0;
        for (int index = 0;; ++index) {
            if (m_pos == m_end)
                return failure.fail("truncated LEB128 number");
            previous = byte;
            byte = *m_pos++;
            if (shift == 63 && byte != 0 && byte != 0x7f)
                return failure.fail("LEB128 number overflows 64 bits");
            result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            shift += 7;
            if (!(byte & 0x80)) {
                if (index > 0 && ((byte == 0 && !(previous & 0x40)) || (byte == 0x7f && (previous & 0x40))))
                    return failure.fail("overlong LEB128 number");
                break;
            }
        }
        if (shift < 64 && (byte & 0x40))
            result |= ~std::uint64_t(0) << shift;
        out = static_cast<std::int64_t>(result);
        return true;
    }

private:
    const std::uint8_t* m_begin = nullptr;
    const std::uint8_t* m_pos = nullptr;
    const std::uint8_t* m_end = nullptr;
};

inline void write_uleb(std::string& out, std::uint64_t value)
{
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
}

inline void write_sleb(std::string& out, std::int64_t value)
{
    for (;;) {
        std::uint8_t byte = static_cast<std::uint8_t>(value) & 0x7f;
        value >>= 7; // arithmetic shift: GCC and Clang guarantee it, C++20 too
        bool done = (value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40));
        if (!done)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
        if (done)
            return;
    }
}

inline std::size_t uleb_size(std::uint64_t value)
{
    std::size_t size = 1;
    while (value >>= 7)
        ++size;
    return size;
}

// How one value of a run-length encoded column is read and written.
struct UIntCodec {
    using Value = std::uint64_t;
    using View = std::uint64_t;
    static bool read(Reader& reader, View& out, Failure& failure) { return reader.read_uleb(out, failure); }
    static void write(std::string& out, const Value& value) { write_uleb(out, value); }
};

struct IntCodec {
    using Value = std::int64_t;
    using View = std::int64_t;
    static bool read(Reader& reader, View& out, Failure& failure) { return reader.read_sleb(out, failure); }
    static void write(std::string& out, const Value& value) { write_sleb(out, value); }
};

// Encoders hold string views: what they encode outlives the encoding.
struct StringCodec {
    using Value = std::string_view;
    using View = std::string_view;
    static bool read(Reader& reader, View& out, Failure& failure)
    {
        std::uint64_t length = 0;
        if (!reader.read_uleb(length, failure))
            return false;
        if (length > reader.remaining())
            return failure.fail("string runs past the end of its column");
        return reader.read_bytes(static_cast<std::size_t>(length), out, failure);
    }
    static void write(std::string& out, const Value& value)
    {
        write_uleb(out, value.size());
        out.append(value);
    }
};

// Reads a run-length encoded column: a signed count n > 0 repeats the next
// value n times, n < 0 is followed by -n literal values, and 0 by the
// unsigned length of a run of nulls. A missing column reads as nulls.
template<typename Codec>
class RleDecoder {
public:
    using View = typename Codec::View;

    RleDecoder() = default;
    explicit RleDecoder(std::string_view data) : m_reader(data), m_present(!data.empty()) {}

    bool present() const { return m_present; }

    // One value; false when the column is used up or on a fault.
    bool next(View& out, bool& null, Failure& failure)
    {
        if (!m_present) {
            null = true;
            return true;
        }
        while (m_left == 0) {
            if (m_reader.at_end())
                return false;
            std::int64_t count = 0;
            if (!m_reader.read_sleb(count, failure))
                return false;
            if (count > 0) {
                m_kind = Kind::Repeat;
                m_left = static_cast<std::uint64_t>(count);
                if (!Codec::read(m_reader, m_value, failure))
                    return false;
            } else if (count < 0) {
                m_kind = Kind::Literal;
                m_left = static_cast<std::uint64_t>(-(count + 1)) + 1;
            } else {
                m_kind = Kind::Null;
                if (!m_reader.read_uleb(m_left, failure))
                    return false;
            }
        }
        --m_left;
        switch (m_kind) {
        case Kind::Repeat:
            out = m_value;
            null = false;
            return true;
        case Kind::Literal:
            null = false;
            return Codec::read(m_reader, out, failure);
        case Kind::Null:
            null = true;
            return true;
        }
        return false;
    }

    // True when no value is left (a missing column is never used up: it
    // reads as endless nulls).
    bool done() const { return !m_present || (m_left == 0 && m_reader.at_end()); }

private:
    enum class Kind { Repeat, Literal, Null };
    Reader m_reader;
    bool m_present = false;
    Kind m_kind = Kind::Null;
    std::uint64_t m_left = 0;
    View m_value {};
};

// Reads a delta column: run-length encoded signed differences, the first
// from zero, giving non-negative absolute values (any 64-bit value when
// `allow_negative`, as times need).
class DeltaDecoder {
public:
    DeltaDecoder() = default;
    explicit DeltaDecoder(std::string_view data, bool allow_negative = false)
        : m_rle(data)
        , m_allow_negative(allow_negative)
    {
    }

    bool present() const { return m_rle.present(); }
    bool done() const { return m_rle.done(); }

    bool next(std::uint64_t& out, bool& null, Failure& failure)
    {
        std::int64_t value = 0;
        if (!next_signed(value, null, failure))
            return false;
        out = static_cast<std::uint64_t>(value);
        return true;
    }

    bool next_signed(std::int64_t& out, bool& null, Failure& failure)
    {
        std::int64_t delta = 0;
        if (!m_rle.next(delta, null, failure))
            return false;
        if (null)
            return true;
        // Wrapping, as the encoder subtracts, so that times further apart
        // than an int64 reaches still read back. A column without negative
        // values refuses any result below zero, which also catches a wrap
        // past its largest value.
        const auto value
            = static_cast<std::int64_t>(static_cast<std::uint64_t>(m_absolute) + static_cast<std::uint64_t>(delta));
        if (value < 0 && !m_allow_negative)
            return failure.fail("delta-encoded value out of range");
        m_absolute = value;
        out = value;
        return true;
    }

private:
    RleDecoder<IntCodec> m_rle;
    std::int64_t m_absolute = 0;
    bool m_allow_negative = false;
};

// Reads a boolean column: alternating run lengths, the first of falses.
// A missing column reads as endless falses.
class BooleanDecoder {
public:
    BooleanDecoder() = default;
    explicit BooleanDecoder(std::string_view data) : m_reader(data), m_present(!data.empty()) {}

    bool present() const { return m_present; }
    bool done() const { return !m_present || (m_left == 0 && m_reader.at_end()); }

    bool next(bool& out, Failure& failure)
    {
        if (!m_present) {
            out = false;
            return true;
        }
        while (m_left == 0) {
            if (m_reader.at_end())
                return false;
            if (!m_reader.read_uleb(m_left, failure))
                return false;
            m_value = !m_value;
        }
        --m_left;
        out = m_value;
        return true;
    }

private:
    Reader m_reader;
    bool m_present = false;
    bool m_value = true; // flipped to false by the first run
    std::uint64_t m_left = 0;
};

// Writes a run-length encoded column in the canonical form: repeated values
// as runs, single values gathered into literal runs, nulls as null runs, and
// nothing at all for a column of nulls only.
template<typename Codec>
class RleEncoder {
public:
    using Value = typename Codec::Value;

    void append(const Value& value)
    {
        switch (m_state) {
        case State::Empty:
            start_literal(value);
            break;
        case State::Nulls:
            flush_nulls();
            start_literal(value);
            break;
        case State::Run:
            if (value == m_last) {
                ++m_count;
            } else {
                flush_run();
                start_literal(value);
            }
            break;
        case State::Literal:
            if (value == m_last) {
                if (!m_literal.empty())
                    flush_literal();
                m_state = State::Run;
                m_count = 2;
            } else {
                m_literal.push_back(std::move(m_last));
                m_last = value;
            }
            break;
        }
    }

    // The same bytes as `count` calls of append(value): once two equal
    // values have gone in, the encoder is in a run of them whatever came
    // before, so the rest only lengthens the run.
    void append_n(const Value& value, std::uint64_t count)
    {
        if (count == 0)
            return;
        append(value);
        if (count == 1)
            return;
        append(value);
        m_count += count - 2;
    }

    // The same bytes as `count` calls of append_null().
    void append_null_n(std::uint64_t count)
    {
        if (count == 0)
            return;
        append_null();
        m_count += count - 1;
    }

    void append_null()
    {
        switch (m_state) {
        case State::Empty:
            m_state = State::Nulls;
            m_count = 1;
            return;
        case State::Nulls:
            ++m_count;
            return;
        case State::Run:
            flush_run();
            break;
        case State::Literal:
            m_literal.push_back(std::move(m_last));
            flush_literal();
            break;
        }
        m_state = State::Nulls;
        m_count = 1;
    }

    std::string finish()
    {
        std::string out;
        finish(out);
        return out;
    }

    // Appends the column to `out` and starts over; nothing for a column of
    // nulls only.
    void finish(std::string& out)
    {
        switch (m_state) {
        case State::Empty:
            break;
        case State::Nulls:
            if (!m_out.empty())
                flush_nulls();
            break;
        case State::Run:
            flush_run();
            break;
        case State::Literal:
            m_literal.push_back(std::move(m_last));
            flush_literal();
            break;
        }
        m_state = State::Empty;
        out.append(m_out);
        m_out.clear();
    }

private:
    enum class State { Empty, Nulls, Run, Literal };

    void start_literal(const Value& value)
    {
        m_state = State::Literal;
        m_literal.clear();
        m_last = value;
    }
    void flush_nulls()
    {
        write_sleb(m_out, 0);
        write_uleb(m_out, m_count);
    }
    void flush_run()
    {
        write_sleb(m_out, static_cast<std::int64_t>(m_count));
        Codec::write(m_out, m_last);
    }
    void flush_literal()
    {
        write_sleb(m_out, -static_cast<std::int64_t>(m_literal.size()));
        for (const auto& value : m_literal)
            Codec::write(m_out, value);
        m_literal.clear();
    }

    State m_state = State::Empty;
    std::uint64_t m_count = 0;
    Value m_last {};
    std::vector<Value> m_literal;
    std::string m_out;
};

class DeltaEncoder {
public:
    void append(std::uint64_t value) { append_signed(static_cast<std::int64_t>(value)); }
    void append_signed(std::int64_t value)
    {
        // Wrapping subtraction: the reader adds the difference back the same way.
        m_rle.append(static_cast<std::int64_t>(static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(m_absolute)));
        m_absolute = value;
    }
    // The same bytes as appending first, first + 1, ..., first + count - 1.
    void append_ascending(std::uint64_t first, std::uint64_t count)
    {
        if (count == 0)
            return;
        append(first);
        m_rle.append_n(1, count - 1);
        m_absolute = static_cast<std::int64_t>(first + (count - 1));
    }
    void append_null() { m_rle.append_null(); }
    void append_null_n(std::uint64_t count) { m_rle.append_null_n(count); }
    std::string finish()
    {
        std::string out;
        finish(out);
        return out;
    }
    void finish(std::string& out)
    {
        m_rle.finish(out);
        m_absolute = 0;
    }

private:
    RleEncoder<IntCodec> m_rle;
    std::int64_t m_absolute = 0;
};

class BooleanEncoder {
public:
    void append(bool value)
    {
        m_any = true;
        m_any_true |= value;
        if (value == m_value) {
            ++m_count;
        } else {
            write_uleb(m_out, m_count);
            m_value = value;
            m_count = 1;
        }
    }
    // The same bytes as `count` calls of append(value).
    void append_n(bool value, std::uint64_t count)
    {
        if (count == 0)
            return;
        append(value);
        m_count += count - 1;
    }
    std::string finish()
    {
        std::string out;
        finish(out);
        return out;
    }
    void finish(std::string& out)
    {
        if (m_any)
            write_uleb(m_out, m_count);
        out.append(m_out);
        m_out.clear();
        m_any = false;
        m_value = false;
        m_count = 0;
        m_any_true = false;
    }
    bool any_true() const { return m_any_true; }

private:
    bool m_any_true = false;
    bool m_any = false;
    bool m_value = false;
    std::uint64_t m_count = 0;
    std::string m_out;
};

} // namespace tavrik_automerge::detail
