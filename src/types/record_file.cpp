// The file form of the records: environment.json and service.json.

#include "types/json_reader.hpp"
#include "types/record_json.hpp"
#include "types/record_schema.hpp"

namespace quoma {

namespace {

using record_schema::FieldSource;
using record_schema::Schema;

using json_text::kEofValue;

// Reads one field value at the reader's current place and, on success, leaves the reader just
// behind it. It keeps only a reference, so the reader must outlive it, and the walker and this
// source move the same index.
class FileFieldSource final : public FieldSource {
 public:
  explicit FileFieldSource(JsonReader& reader) : r_(reader) {}

  Result<std::string> text() override {
    auto c = r_.peek_past_whitespace();
    if (!c) return r_.peek_error(kEofValue);
    if (*c != '"') return r_.invalid_type("a string");
    r_.eat();
    return r_.string_body();
  }

  Result<std::optional<bool>> optional_bool() override {
    auto null = take_null();
    if (!null) return std::move(null).error();
    if (*null) return std::optional<bool>();
    auto c = r_.peek_past_whitespace();
    if (!c) return r_.peek_error(kEofValue);
    if (*c != 't' && *c != 'f') return r_.invalid_type("a boolean");
    // `c` is a copy, so it can still choose the rest of the literal and the result after the byte
    // is eaten.
    r_.eat();
    auto s = r_.ident(*c == 't' ? "rue" : "alse");
    if (!s) return std::move(s).error();
    return std::optional<bool>(*c == 't');
  }

  Result<std::optional<std::int32_t>> optional_i32() override {
    auto null = take_null();
    if (!null) return std::move(null).error();
    if (*null) return std::optional<std::int32_t>();
    auto c = r_.peek_past_whitespace();
    if (!c) return r_.peek_error(kEofValue);
    // number() may only be started on a minus sign or a digit; a value of another kind is named by
    // invalid_type() instead.
    if (*c != '-' && !(*c >= '0' && *c <= '9')) return r_.invalid_type("i32");
    auto number = r_.number();
    if (!number) return std::move(number).error();
    auto value = serde::read_i32(*number);
    // The range check knows nothing of the text, so its message gets its place here, at the
    // number's last byte.
    if (!value) return r_.error(value.error().message());
    return std::optional<std::int32_t>(*value);
  }

  Result<std::optional<Json>> optional_map() override {
    auto null = take_null();
    if (!null) return std::move(null).error();
    if (*null) return std::optional<Json>();
    auto c = r_.peek_past_whitespace();
    if (!c) return r_.peek_error(kEofValue);
    if (*c != '{') return r_.invalid_type("a map");
    auto map = r_.value();
    if (!map) return std::move(map).error();
    return std::optional<Json>(std::move(*map));
  }

  Result<std::size_t> variant(std::span<const std::string_view> names) override {
    auto c = r_.peek_past_whitespace();
    if (!c) return r_.peek_error(kEofValue);
    if (*c == '"') return variant_name(names);
    if (*c != '{') return r_.peek_error("expected value");
    if (auto s = r_.enter(); !s) return std::move(s).error();
    r_.eat();
    auto index = variant_in_object(names);
    // Runs on failure too, so that each successful enter() is balanced. The closing brace has
    // already been eaten by variant_in_object() when it succeeds.
    r_.leave();
    return index;
  }

 private:
  // True when the next value is null, which is then consumed.
  Result<bool> take_null() {
    // At the end of the text this is false, and the caller's own peek then reports the end. A
    // leading n commits to null, so "nope" fails inside ident().
    if (r_.peek_past_whitespace() != 'n') return false;
    r_.eat();
    if (auto s = r_.ident("ull"); !s) return std::move(s).error();
    return true;
  }

  Result<std::size_t> variant_name(std::span<const std::string_view> names) {
    auto c = r_.peek_past_whitespace();
    if (!c) return r_.peek_error(kEofValue);
    if (*c != '"') return r_.invalid_type("variant identifier");
    r_.eat();
    auto name = r_.string_body();
    if (!name) return std::move(name).error();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == *name) return i;
    // The name is read in full by now, so the place is its closing quote.
    return r_.error(record_schema::unknown_variant(*name, names).message());
  }

  // {"mysql": null}, after the opening brace.
  Result<std::size_t> variant_in_object(std::span<const std::string_view> names) {
    auto index = variant_name(names);
    if (!index) return index;
    if (auto s = r_.object_colon(); !s) return std::move(s).error();
    auto c = r_.peek_past_whitespace();
    if (!c) return r_.peek_error(kEofValue);
    if (*c != 'n') return r_.invalid_type("unit");
    r_.eat();
    if (auto s = r_.ident("ull"); !s) return std::move(s).error();
    c = r_.peek_past_whitespace();
    if (!c) return r_.error("EOF while parsing an object");
    // A single key is allowed, so a comma after the null fails here as well.
    if (*c != '}') return r_.error("expected value");
    r_.eat();
    return index;
  }

  JsonReader& r_;
};

// The outcome of walking a record's object or list: a record, a failure that already
// names its place, or a record-level failure that is placed once the record's closing
// bracket has been looked for.
template <class R>
struct Walk {
  std::optional<R> record;
  std::optional<Error> placed;
  // Counts only when both members above are empty.
  std::string unplaced;
};

// Looks each key up in the schema and lets the field's read function fill the record. Key failures
// that come from the reader are placed at once; duplicate and missing fields are left for
// read_file_record() to place.
template <class R>
Walk<R> walk_object(JsonReader& reader, const Schema<R>& schema) {
  FileFieldSource source(reader);
  R record{};
  std::vector<bool> seen(schema.fields.size(), false);
  bool first = true;
  while (true) {
    auto key = reader.next_key(first);
    if (!key) return {{}, std::move(key).error(), {}};
    if (!*key) break;
    auto index = schema.index_of(**key);
    // Only known keys are tracked, so an unknown key may repeat. This comes before the colon is
    // read, so a repeated key is reported whatever its value is.
    if (index && seen[*index]) return {{}, {}, "duplicate field `" + **key + "`"};
    if (auto s = reader.object_colon(); !s) return {{}, std::move(s).error(), {}};
    if (!index) {
      // The value of an unknown key is parsed and dropped, which moves the reader past it;
      // malformed JSON in there still fails the record.
      if (auto skipped = reader.value(); !skipped) return {{}, std::move(skipped).error(), {}};
      continue;
    }
    seen[*index] = true;
    if (auto s = schema.fields[*index].read(source, record); !s)
      return {{}, std::move(s).error(), {}};
  }
  if (auto missing = schema.first_missing(seen))
    return {{}, {}, "missing field `" + std::string(*missing) + "`"};
  return {std::move(record), {}, {}};
}

// Values are matched to fields by position alone. An optional field can be null but not left out,
// since a list that ends early fails even if only optional fields remain. It stops after the last
// field without asking for more, so surplus items are caught by end_list().
template <class R>
Walk<R> walk_list(JsonReader& reader, const Schema<R>& schema) {
  FileFieldSource source(reader);
  R record{};
  bool first = true;
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    auto more = reader.next_element(first);
    if (!more) return {{}, std::move(more).error(), {}};
    if (!*more) return {{}, {}, schema.invalid_length(i)};
    if (auto s = schema.fields[i].read(source, record); !s) return {{}, std::move(s).error(), {}};
  }
  return {std::move(record), {}, {}};
}

// Drives one whole text: opening bracket, walk, closing bracket, then nothing but whitespace. The
// record takes one of the 127 nesting levels itself, which leaves 126 for its values.
template <class R>
Result<R> read_file_record(std::string_view text, const Schema<R>& schema) {
  JsonReader reader(text);
  auto c = reader.peek_past_whitespace();
  if (!c) return reader.peek_error(kEofValue);
  if (*c != '{' && *c != '[') return reader.invalid_type(schema.name);
  if (auto s = reader.enter(); !s) return std::move(s).error();
  reader.eat();
  bool object = *c == '{';
  Walk<R> walk = object ? walk_object(reader, schema) : walk_list(reader, schema);
  reader.leave();
  // The closing bracket is looked for even after a failure: it moves the failure's place.
  Status closed = object ? reader.end_object() : reader.end_list();
  // The order of these checks decides which message wins: a failure with a place, then one
  // without, then a bad closing bracket. For "{}" the brace has been eaten by now, so a missing
  // field is reported at column 2.
  if (walk.placed) return std::move(*walk.placed);
  if (!walk.record) return reader.error(walk.unplaced);
  if (!closed) return std::move(closed).error();
  if (auto s = reader.end(); !s) return std::move(s).error();
  return std::move(*walk.record);
}

std::string pretty(const OrderedJson& json) {
  // Non-ASCII text is written as it is, and invalid UTF-8 is replaced instead of making dump()
  // throw.
  return json.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

std::string to_file_text(const Environment& r) {
  return pretty(record_schema::to_json_fields<OrderedJson>(r));
}

std::string to_file_text(const ServiceData& r) {
  return pretty(record_schema::to_json_fields<OrderedJson>(r));
}

// The unused tag argument selects the overload, because functions cannot be overloaded on the
// return type alone.
Result<Environment> file_read(std::string_view text, std::type_identity<Environment>) {
  return read_file_record(text, record_schema::environment_schema());
}

Result<ServiceData> file_read(std::string_view text, std::type_identity<ServiceData>) {
  return read_file_record(text, record_schema::service_data_schema());
}

}  // namespace quoma
