// The JSON text reader and writer on any text. The reader either refuses with
// JsonTextError (a UTF-8 message) or returns a value; its event form accepts and refuses
// the same texts, describes the same value and places every container where
// read_json_value and parse_json_value find it again; the writer writes any value read
// back as a text that reads as the same value and writes again unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace {

using nlohmann::ordered_json;
using namespace valtemo;

[[noreturn]] void fault(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "\n*** json_text: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Equal as JSON values, reals bit for bit in meaning: NaN equals NaN, 0.0 differs from -0.0,
// a real never equals an integer; members compared in order.
bool same(const ordered_json& a, const ordered_json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case ordered_json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
      return x == y && std::signbit(x) == std::signbit(y);
    }
    case ordered_json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t k = 0; k < a.size(); ++k)
        if (!same(a[k], b[k])) return false;
      return true;
    }
    case ordered_json::value_t::object: {
      if (a.size() != b.size()) return false;
      auto i = a.begin();
      auto j = b.begin();
      for (; i != a.end(); ++i, ++j)
        if (i.key() != j.key() || !same(i.value(), j.value())) return false;
      return true;
    }
    default:
      return a == b;
  }
}

// The value the events describe, built here independently of the reader's own tree: a
// repeated key keeps its first place and takes its last value. Each container's offsets
// and finished value are noted (the first ones only, to bound the work).
class Events final : public JsonEvents {
 public:
  struct Container {
    std::size_t at, end;
    ordered_json value;
  };
  ordered_json root;
  std::vector<Container> containers;

  void null_value() override { put(nullptr); }
  void bool_value(bool b) override { put(b); }
  void int_value(std::int64_t n) override { put(n); }
  void real_value(double x) override { put(x); }
  void string_value(std::string_view s) override { put(std::string(s)); }
  void begin_object(std::size_t at) override { open(put(ordered_json::object()), at); }
  void begin_array(std::size_t at) override { open(put(ordered_json::array()), at); }
  void end_object(std::size_t end) override { close(end, true); }
  void end_array(std::size_t end) override { close(end, false); }
  void key(std::string_view k) override {
    if (stack_.empty() || !stack_.back().node->is_object()) fault("a key outside an object");
    stack_.back().key.assign(k);
    stack_.back().keyed = true;
  }

 private:
  struct Frame {
    ordered_json* node;
    std::size_t at;
    std::string key;
    bool keyed = false;
  };
  static constexpr std::size_t NOTED = 48;

  ordered_json& put(ordered_json v) {
    if (stack_.empty()) {
      if (done_) fault("a second value at the top");
      done_ = true;
      root = std::move(v);
      return root;
    }
    Frame& f = stack_.back();
    if (f.node->is_array()) {
      f.node->push_back(std::move(v));
      return f.node->back();
    }
    if (!f.keyed) fault("a member value without its key");
    f.keyed = false;
    ordered_json& slot = (*f.node)[f.key];
    slot = std::move(v);
    return slot;
  }
  void open(ordered_json& node, std::size_t at) { stack_.push_back({&node, at, {}, false}); }
  void close(std::size_t end, bool object) {
    if (stack_.empty() || stack_.back().node->is_object() != object)
      fault("a container closed that is not open");
    if (containers.size() < NOTED)
      containers.push_back({stack_.back().at, end, *stack_.back().node});
    stack_.pop_back();
  }

  std::vector<Frame> stack_;
  bool done_ = false;
};


struct Read {
  bool ok = false;
  std::string error;
};

template <class F>
Read attempt(F f) {
  try {
    f();
    return {true, {}};
  } catch (const JsonTextError& e) {
    std::string quoted;
    try {
      append_json_string(quoted, e.what());
    } catch (const JsonTextError&) {
      fault("an error message that is not UTF-8");
    }
    return {false, e.what()};
  } catch (const std::exception& e) {
    fault("an error other than JsonTextError", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  ordered_json value;
  const Read tree = attempt([&] { value = parse_json_text(text); });
  Events events;
  const Read streamed = attempt([&] { read_json_text(text, events); });
  if (tree.ok != streamed.ok || tree.error != streamed.error)
    fault("the tree and the events disagree", tree.error + "\n" + streamed.error);
  if (!tree.ok) return 0;

  if (!same(events.root, value)) fault("the events describe another value");
  for (const auto& c : events.containers) {
    IgnoredJsonEvents skip;
    if (read_json_value(text, c.at, skip) != c.end) fault("a container ends elsewhere");
    if (!same(parse_json_value(text, c.at), c.value)) fault("a container reads as another value");
  }

  std::string written;
  const Read write = attempt([&] { written = backup_to_json_text(value); });
  if (!write.ok) fault("a value read cannot be written", write.error);
  if (!written.empty() && written.back() == '\n') fault("a final line break");
  ordered_json again;
  const Read reread = attempt([&] { again = parse_json_text(written); });
  if (!reread.ok) fault("a written text is refused", reread.error + "\n" + written);
  if (!same(again, value)) fault("a written text reads as another value", written);
  if (backup_to_json_text(again) != written) fault("writing again changes the text", written);
  return 0;
}
