#include "compositor/records.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/text.hpp"

namespace tarsel::compositor {

namespace {

namespace ondemand = simdjson::ondemand;
using ondemand::json_type;

// An answer is walked value by value with simdjson's On-Demand reader, and
// only the fields the bar uses are stored. The walk still takes every value,
// the skipped ones included, so that a malformed one anywhere refuses the
// whole answer; none is left for the reader to step over, which it does by
// counting brackets alone.
//
// Before the walk, the reader has checked that every string is closed and
// holds valid UTF-8 and no control character. What it leaves to the walk in
// a string is its escapes, and most answers hold none: then no key needs
// decoding before it is compared, and no skipped string needs decoding.
struct Walk {
    bool has_escapes;
};

// Deepest nesting of a member the bar skips: the compositor's answers hold
// nothing deeper than two levels. A deeper one is refused like a malformed
// one, which also bounds the recursion below.
constexpr std::size_t skipped_depth_limit = 64;

// One field of a record: its JSON key, as the compositor spells it, and how
// its value is stored. The order of a record's fields is the order of its
// array form; fields a record may go without come last, so that its array
// form may end before them.
template <typename Record>
struct Field {
    std::string_view key;
    bool (*decode)(ondemand::value value, const Walk& walk, Record& record);
    bool required = true;
};

// Sets `found` to the field a member's key names, or to fields.end() for
// any other key. A key is decoded first when the answer holds escapes, which
// also checks them: false when they are malformed.
template <typename Record, std::size_t FieldCount>
bool find_field(ondemand::field& member, const Walk& walk, const std::array<Field<Record>, FieldCount>& fields,
                typename std::array<Field<Record>, FieldCount>::const_iterator& found) {
    if (!walk.has_escapes) {
        // The field names hold no quote, so the raw key equals one exactly
        // when its bytes match and its closing quote follows.
        found = std::ranges::find_if(
            fields, [&](const Field<Record>& field) { return member.key().unsafe_is_equal(field.key); });
        return true;
    }
    std::string_view key;
    if (member.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    found = std::ranges::find(fields, key, &Field<Record>::key);
    return true;
}

// Whether `value`, which the bar does not read, is well-formed JSON.
bool check_value(ondemand::value value, const Walk& walk, std::size_t depth) {
    json_type type;
    if (depth > skipped_depth_limit || value.type().get(type) != simdjson::SUCCESS) return false;
    switch (type) {
        case json_type::array: {
            ondemand::array items;
            if (value.get_array().get(items) != simdjson::SUCCESS) return false;
            for (auto item : items) {
                ondemand::value element;
                if (item.get(element) != simdjson::SUCCESS || !check_value(element, walk, depth + 1)) return false;
            }
            return true;
        }
        case json_type::object: {
            ondemand::object object;
            if (value.get_object().get(object) != simdjson::SUCCESS) return false;
            for (auto member : object) {
                ondemand::field field;
                std::string_view key;
                if (std::move(member).get(field) != simdjson::SUCCESS ||
                    (walk.has_escapes && field.unescaped_key().get(key) != simdjson::SUCCESS) ||
                    !check_value(field.value(), walk, depth + 1))
                    return false;
            }
            return true;
        }
        case json_type::number: {
            ondemand::number number;
            return value.get_number().get(number) == simdjson::SUCCESS;
        }
        case json_type::string: {
            // Only its escapes can still be wrong. A string without any is
            // taken as it stands: left behind, it would be stepped over,
            // and a stray colon after it would go unnoticed.
            if (!walk.has_escapes) {
                ondemand::raw_json_string raw;
                return value.get_raw_json_string().get(raw) == simdjson::SUCCESS;
            }
            std::string_view text;
            return value.get_string().get(text) == simdjson::SUCCESS;
        }
        case json_type::boolean: {
            bool truth = false;
            return value.get_bool().get(truth) == simdjson::SUCCESS;
        }
        case json_type::null: {
            bool null = false;
            return value.is_null().get(null) == simdjson::SUCCESS && null;
        }
    }
    return false;
}

bool decode_integer(ondemand::value value, std::int32_t& out) {
    // The reader takes only a number written without fraction or exponent
    // as an integer: 1.0 and 1e2 fail here, as does a leading zero.
    std::int64_t number = 0;
    if (value.get_int64().get(number) != simdjson::SUCCESS) return false;
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(number);
    return true;
}

bool decode_text(ondemand::value value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return false;
    out = text;
    return true;
}

// Decodes one record from an object (fields by key, others checked and
// skipped, each field exactly once) or from an array holding exactly its
// field values.
template <typename Record, std::size_t FieldCount>
bool decode_record(ondemand::value value, const Walk& walk, Record& record,
                   const std::array<Field<Record>, FieldCount>& fields) {
    json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    if (type == json_type::array) {
        ondemand::array items;
        if (value.get_array().get(items) != simdjson::SUCCESS) return false;
        std::size_t index = 0;
        for (auto item : items) {
            ondemand::value element;
            if (index == FieldCount || item.get(element) != simdjson::SUCCESS ||
                !fields[index].decode(element, walk, record))
                return false;
            ++index;
        }
        return index == FieldCount || !fields[index].required;
    }
    ondemand::object object;
    if (type != json_type::object || value.get_object().get(object) != simdjson::SUCCESS) return false;
    std::array<bool, FieldCount> seen{};
    for (auto member : object) {
        ondemand::field field;
        typename std::array<Field<Record>, FieldCount>::const_iterator known;
        if (std::move(member).get(field) != simdjson::SUCCESS || !find_field(field, walk, fields, known)) return false;
        if (known == fields.end()) {
            if (!check_value(field.value(), walk, 0)) return false;
            continue;
        }
        const auto index = static_cast<std::size_t>(known - fields.begin());
        if (seen[index] || !known->decode(field.value(), walk, record)) return false;
        seen[index] = true;
    }
    for (std::size_t index = 0; index < FieldCount; ++index) {
        if (!seen[index] && fields[index].required) return false;
    }
    return true;
}

const std::array<Field<ActiveWorkspace>, 1> active_workspace_fields{{
    {"id",
     [](ondemand::value value, const Walk&, ActiveWorkspace& record) { return decode_integer(value, record.id); }},
}};

// A scale that is not a number is taken as no scale, not as a malformed
// record: it only decides when a panel is started again, and refusing the
// answer for it would take every bar away.
bool decode_scale(ondemand::value value, const Walk& walk, std::optional<double>& out) {
    json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    if (type != json_type::number) return check_value(value, walk, 0);
    // Read as any other number of the answer is, so that one the reader
    // cannot hold (an integer beyond 64 bits) is refused here as well.
    ondemand::number number;
    if (value.get_number().get(number) != simdjson::SUCCESS) return false;
    out = number.as_double();
    return true;
}

const std::array<Field<Monitor>, 3> monitor_fields{{
    {"name", [](ondemand::value value, const Walk&, Monitor& record) { return decode_text(value, record.name); }},
    {"activeWorkspace",
     [](ondemand::value value, const Walk& walk, Monitor& record) {
         return decode_record(value, walk, record.activeWorkspace, active_workspace_fields);
     }},
    {"scale",
     [](ondemand::value value, const Walk& walk, Monitor& record) { return decode_scale(value, walk, record.scale); },
     false},
}};

const std::array<Field<Workspace>, 3> workspace_fields{{
    {"id", [](ondemand::value value, const Walk&, Workspace& record) { return decode_integer(value, record.id); }},
    {"name", [](ondemand::value value, const Walk&, Workspace& record) { return decode_text(value, record.name); }},
    {"monitor",
     [](ondemand::value value, const Walk&, Workspace& record) { return decode_text(value, record.monitor); }},
}};

// The walk keeps its own depth; the reader still allocates a slot per level
// it is told to allow, 1024 by default, and never uses them.
constexpr std::size_t reader_depth = 64;

// Above this an answer is unusual (a real desktop's are a few KiB): the
// reader's buffers are given back after one, so that it does not pin its
// memory for the life of the process.
constexpr std::size_t large_answer_bytes = 1024 * 1024;

// Whether the walk has come to the end of the answer: after its last value,
// the reader stands at the next token, and at the very end of the text when
// only whitespace is left ("[] []" or "[]x" stop short).
bool nothing_follows(ondemand::document& document, std::string_view json) {
    std::string_view walked;
    return document.raw_json().get(walked) == simdjson::SUCCESS &&
           walked.data() + walked.size() == json.data() + json.size();
}

// The reader may read up to SIMDJSON_PADDING bytes past the end of the
// text. They are appended to the answer's own string for the read and taken
// off again on the way out, so that the answer is read where it was
// received: no copy, and no second buffer for the caches to hold.
class PaddedForReading {
public:
    explicit PaddedForReading(std::string& answer) : answer_(answer), size_(answer.size()) {
        answer_.append(simdjson::SIMDJSON_PADDING, ' ');
    }
    ~PaddedForReading() { answer_.resize(size_); }
    PaddedForReading(const PaddedForReading&) = delete;
    PaddedForReading& operator=(const PaddedForReading&) = delete;

    std::string_view json() const { return std::string_view(answer_).substr(0, size_); }
    std::size_t padded_size() const { return answer_.size(); }

private:
    std::string& answer_;
    std::size_t size_;
};

}  // namespace

struct AnswerDecoder::Reader {
    ondemand::parser parser;
    // How many records the last answer of each kind held: room for them is
    // made at once, where growing the list a record at a time would
    // allocate and move it again at every power of two.
    std::size_t last_monitors = 0;
    std::size_t last_workspaces = 0;

    // The records of an answer, or nullopt when it is not valid UTF-8 (the
    // reader looks at the whole text for that before anything else).
    template <typename Record, std::size_t FieldCount>
    std::optional<std::vector<Record>> read(std::string& answer, const std::array<Field<Record>, FieldCount>& fields,
                                            std::size_t expected) {
        std::vector<Record> records;
        if (answer.empty()) return records;
        records.reserve(expected);
        const PaddedForReading padded(answer);
        const std::string_view json = padded.json();
        if (json.size() > parser.capacity()) {
            // To the next power of two, so that an answer a few bytes longer
            // than the last (a window title that changed) fits as well.
            const std::size_t room = std::bit_ceil(std::max(json.size(), std::size_t{4096}));
            if (parser.allocate(room, reader_depth) != simdjson::SUCCESS) return records;
        }
        const Walk walk{json.find('\\') != std::string_view::npos};
        ondemand::document document;
        ondemand::array items;
        const simdjson::error_code read = parser.iterate(json.data(), json.size(), padded.padded_size()).get(document);
        if (read == simdjson::UTF8_ERROR) return std::nullopt;
        if (read != simdjson::SUCCESS || document.get_array().get(items) != simdjson::SUCCESS) return records;
        for (auto item : items) {
            ondemand::value value;
            Record record;
            if (item.get(value) != simdjson::SUCCESS || !decode_record(value, walk, record, fields))
                return std::vector<Record>{};
            records.push_back(std::move(record));
        }
        if (!nothing_follows(document, json)) records.clear();
        return records;
    }

    // The JSON reader rejects a document holding any invalid UTF-8, and
    // Hyprland prints window titles (which applications may set in Latin-1,
    // or cut in the middle of a character) and EDID descriptions byte for
    // byte. One such byte in a member the bar never reads would otherwise
    // empty the whole answer, so an answer the reader refuses for that is
    // read again with each invalid sequence replaced by U+FFFD, one per
    // maximal invalid subpart. A valid answer, the usual case, is read once.
    template <typename Record, std::size_t FieldCount>
    std::vector<Record> decode(std::string& answer, const std::array<Field<Record>, FieldCount>& fields,
                               std::size_t& last_count) {
        std::optional<std::vector<Record>> records = read(answer, fields, last_count);
        if (!records) {
            std::string lossy = text::decode_lossy(answer);
            records = read(lossy, fields, last_count).value_or(std::vector<Record>{});
        }
        // Kept within a page, so that one odd answer is not paid for again
        // by every answer after it.
        last_count = std::min(records->size(), std::size_t{4096} / sizeof(Record));
        return *std::move(records);
    }
};

AnswerDecoder::AnswerDecoder() = default;
AnswerDecoder::~AnswerDecoder() = default;
AnswerDecoder::AnswerDecoder(AnswerDecoder&&) noexcept = default;
AnswerDecoder& AnswerDecoder::operator=(AnswerDecoder&&) noexcept = default;

namespace {

template <typename Record, std::size_t FieldCount>
std::vector<Record> decode_with(std::unique_ptr<AnswerDecoder::Reader>& reader, std::string& answer,
                                const std::array<Field<Record>, FieldCount>& fields,
                                std::size_t AnswerDecoder::Reader::*last_count) {
    if (!reader) reader = std::make_unique<AnswerDecoder::Reader>();
    std::vector<Record> records = reader->decode(answer, fields, (*reader).*last_count);
    // Its buffers, grown to this answer, are given back at once; a reader
    // is made again at the next answer. The parser's own room is what
    // counts: an answer read again lossily grows it up to three times the
    // answer's size.
    if (reader->parser.capacity() > large_answer_bytes) reader.reset();
    return records;
}

}  // namespace

std::vector<Monitor> AnswerDecoder::monitors(std::string& answer) {
    return decode_with(reader_, answer, monitor_fields, &Reader::last_monitors);
}

std::vector<Workspace> AnswerDecoder::workspaces(std::string& answer) {
    return decode_with(reader_, answer, workspace_fields, &Reader::last_workspaces);
}

std::vector<Monitor> decode_monitors(std::string_view json) {
    std::string answer(json);
    return AnswerDecoder().monitors(answer);
}

std::vector<Workspace> decode_workspaces(std::string_view json) {
    std::string answer(json);
    return AnswerDecoder().workspaces(answer);
}

}  // namespace tarsel::compositor
