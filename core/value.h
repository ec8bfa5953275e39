#pragma once
// A database value keeps its stored class (null, integer, real, text), and a row keeps
// its table's column order: backups and the generic writes depend on both.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace valtemo {

class Value {
 public:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::monostate) {}
  Value(int v) : v_(static_cast<std::int64_t>(v)) {}
  Value(long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(bool) = delete;  // a stray bool is a bug, not a number

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_real() const { return std::holds_alternative<double>(v_); }
  bool is_number() const { return is_int() || is_real(); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }

  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_real() const { return std::get<double>(v_); }
  const std::string& as_text() const { return std::get<std::string>(v_); }

  // Integer or real as a double; null as 0. Text is not converted here (see num()).
  double number_or(double fallback = 0.0) const {
    if (is_real()) return as_real();
    if (is_int()) return static_cast<double>(as_int());
    return fallback;
  }
  // Text, or the empty text for anything else.
  std::string text_or(std::string fallback = {}) const {
    return is_text() ? as_text() : std::move(fallback);
  }

  const Storage& storage() const { return v_; }
  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

// Ordered map from column name to value. Lookups are linear: rows have at most 19 columns.
class Row {
 public:
  using Entry = std::pair<std::string, Value>;

  Row() = default;
  Row(std::initializer_list<Entry> init) : cols_(init) {}

  bool contains(std::string_view k) const { return find(k) != nullptr; }
  const Value* find(std::string_view k) const {
    for (const auto& e : cols_)
      if (e.first == k) return &e.second;
    return nullptr;
  }
  Value* find(std::string_view k) {
    for (auto& e : cols_)
      if (e.first == k) return &e.second;
    return nullptr;
  }
  // Value of column k, or null when the row has no such column.
  const Value& get(std::string_view k) const {
    static const Value null;
    const Value* v = find(k);
    return v ? *v : null;
  }
  // Sets k, keeping its place when present, else appending it.
  void set(std::string_view k, Value v) {
    if (Value* cur = find(k))
      *cur = std::move(v);
    else
      cols_.emplace_back(std::string(k), std::move(v));
  }
  Value& operator[](std::string_view k) {
    if (Value* cur = find(k)) return *cur;
    cols_.emplace_back(std::string(k), Value());
    return cols_.back().second;
  }
  bool erase(std::string_view k) {
    for (auto it = cols_.begin(); it != cols_.end(); ++it)
      if (it->first == k) {
        cols_.erase(it);
        return true;
      }
    return false;
  }

  std::size_t size() const { return cols_.size(); }
  bool empty() const { return cols_.empty(); }
  auto begin() const { return cols_.begin(); }
  auto end() const { return cols_.end(); }
  auto begin() { return cols_.begin(); }
  auto end() { return cols_.end(); }
  void reserve(std::size_t n) { cols_.reserve(n); }

  friend bool operator==(const Row& a, const Row& b) { return a.cols_ == b.cols_; }

 private:
  std::vector<Entry> cols_;
};

using Rows = std::vector<Row>;

}  // namespace valtemo
