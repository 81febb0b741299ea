/*
 * Orders records for display, looks up metadata entries and writes a debug text of a service
 * record. Both listing_order overloads pass their own fields to one shared comparison, and
 * sort_for_listing uses them, so environments and services follow the same rule. The debug text
 * builds each part through small helpers that quote strings and mask password values.
 */
#include "types/records.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quoma {

namespace {

// Records with a sort first (ascending), the rest by createdAt as byte strings:
// std::string compares bytes as unsigned values and puts a prefix first.
bool sort_then_created(const std::optional<std::int32_t>& sort_a, const std::string& created_a,
                       const std::optional<std::int32_t>& sort_b, const std::string& created_b) {
  // Two equal sort values count as a tie, even when createdAt differs; the stable sort then keeps
  // their input order. Sorts 1 and 2 give true, 2 and 2 give false both ways.
  if (sort_a && sort_b) return *sort_a < *sort_b;
  if (sort_a) return true;
  if (sort_b) return false;
  return created_a < created_b;
}

bool ends_with_password(std::string_view key) {
  constexpr std::string_view kSuffix = "_PASSWORD";
  // The size test comes first because the subtraction is unsigned: a shorter key would wrap round
  // and make substr throw. "ROOT_PASSWORD" has 13 characters, so the last 9 are compared.
  return key.size() >= kSuffix.size() && key.substr(key.size() - kSuffix.size()) == kSuffix;
}

std::string debug_quoted(std::string_view text) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw from a mere debug text.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string debug_metadata(const std::optional<Metadata>& metadata) {
  if (!metadata) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& [key, value] : metadata->items()) {
    if (!first) out += ", ";
    first = false;
    out += debug_quoted(key) + ": ";
    out += ends_with_password(key) ? std::string("\"********\"")
                                   : value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return out + "})";
}

}  // namespace

bool listing_order(const Environment& a, const Environment& b) {
  return sort_then_created(a.sort, a.createdAt, b.sort, b.createdAt);
}

bool listing_order(const ServiceData& a, const ServiceData& b) {
  return sort_then_created(a.sort, a.created_at, b.sort, b.created_at);
}

const Json* metadata_entry(const ServiceData& record, std::string_view key) {
  if (!record.metadata || !record.metadata->is_object()) return nullptr;
  auto it = record.metadata->find(key);
  // The pointer leads into the record's own metadata, so it must not outlive the record or a
  // change to that object.
  return it == record.metadata->end() ? nullptr : &*it;
}

void sort_for_listing(std::vector<Environment>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Environment& a, const Environment& b) { return listing_order(a, b); });
}

void sort_for_listing(std::vector<ServiceData>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const ServiceData& a, const ServiceData& b) { return listing_order(a, b); });
}

std::string debug_string(const ServiceData& r) {
  return fmt::format(
      "ServiceData {{ id: {}, name: {}, service_type: {}, version: {}, status: {}, sort: {}, "
      "metadata: {}, created_at: {}, updated_at: {} }}",
      debug_quoted(r.id), debug_quoted(r.name), debug_name(r.service_type), debug_quoted(r.version),
      debug_name(r.status), r.sort ? fmt::format("Some({})", *r.sort) : std::string("None"),
      debug_metadata(r.metadata), debug_quoted(r.created_at), debug_quoted(r.updated_at));
}

}  // namespace quoma
