/*
 * Keeps the field lists by which a record is read and written. Each Row is split in two: its
 * reader goes to `reads_`, which `read_record` works from, and its writer to `writes_`, run in the
 * order added. One list of rows thus serves both directions.
 */
#include "core/json/record_fields.h"

namespace varu::core::json {

WriteFields::WriteFields(std::initializer_list<WriteRow> rows) {
  writes_.reserve(rows.size());
  for (const WriteRow& row : rows) then(row);
}

WriteFields& WriteFields::then(WriteFields more) {
  // `more` is a copy or was moved in, so emptying it leaves a list the caller still holds
  // unchanged.
  for (auto& write : more.writes_) writes_.push_back(std::move(write));
  return *this;
}

WriteFields& WriteFields::then(WriteRow row) {
  writes_.push_back(std::move(row.write));
  return *this;
}

ordered_json WriteFields::write() const {
  ordered_json object = ordered_json::object();
  write_into(object);
  return object;
}

void WriteFields::write_into(ordered_json& object) const {
  for (const auto& write : writes_) write(object);
}

Fields::Fields(std::initializer_list<Row> rows) {
  reads_.reserve(rows.size());
  for (const Row& row : rows) then(row);
}

Fields& Fields::then(Fields more) {
  for (Field& read : more.reads_) reads_.push_back(std::move(read));
  writes_.then(std::move(more.writes_));
  return *this;
}

Fields& Fields::then(Row row) {
  reads_.push_back(std::move(row.read));
  writes_.then(WriteRow{std::move(row.write)});
  return *this;
}

ReadStatus Fields::read(const Value& v, const RecordRules& rules) const { return read_record(v, rules, reads_); }

namespace rows::detail {

ReadStatus read_name(const Value& v, std::span<const std::string_view> names, Spelling spelling, std::size_t& index) {
  // Refuses the object form `{"name":null}`, which `read_variant` would accept.
  if (spelling == Spelling::String && !v.is_string()) return fail(v.invalid_type("a string"));
  auto i = read_variant(v, names);
  if (!i) return fail(std::move(i).error());
  // Set only on success, so a failed read leaves the caller's index as it was.
  index = *i;
  return {};
}

}  // namespace rows::detail

}  // namespace varu::core::json
