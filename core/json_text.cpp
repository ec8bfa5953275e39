/*
 * Converts between JSON text and ordered_json. The writer recurses over the value and appends to
 * one string; the reader makes a single forward pass and reports what it meets to a JsonEvents
 * handler, of which TreeBuilder is the one that rebuilds a document. Whole texts are checked for a
 * byte order mark and for valid UTF-8 before parsing, and the parser relies on that, copying high
 * bytes unexamined. read_json_value skips those checks, so its text must have passed them already.
 */
#include "core/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace valtemo {

using nlohmann::ordered_json;

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one (overlong
// forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) -> unsigned {
    // Past the end the result is 0x100, outside every range tested below, so a sequence cut short
    // by the end of the text fails without separate length checks.
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u;
  };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    unsigned b = byte(k);
    return b >= lo && b <= hi;
  };
  unsigned b0 = byte(i);
  if (b0 < 0x80) return 1;
  // C0 and C1 are left out because they could only encode values that fit in one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 a second byte below A0 would be overlong, the value being under 0x800; after ED one
    // above 9F would be a surrogate, as ED A0 80 is U+D800.
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 8F BF BF would be an overlong U+FFFF, and F4 8F BF BF is U+10FFFF, the last code point.
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// Offset of the first byte that does not start a valid UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Backup texts are mostly ASCII: eight bytes at a time while no high bit is set.
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      // memcpy reads from an unaligned address without undefined behaviour. Byte order does not
      // matter, since the mask treats the eight bytes alike.
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080u) break;
      i += 8;
    }
    if (i >= s.size()) break;
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

// Whether any of the eight bytes of w is '"', '\\' or a control character: where a JSON
// string's plain run of bytes stops.
bool stops_string(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u;
  // Subtracting 1 from a zero byte gives FF and sets its high bit; ~v discards bytes whose high
  // bit was set to begin with. XOR with a repeated character turns matches into zero bytes: 0x22 ^
  // 0x22 is 0. A borrow may also mark the byte above a match, but never without a match, so the
  // yes or no is exact. Bytes from 0x80 up do not stop the run.
  auto zero_byte = [&](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
  return (zero_byte(w ^ (ONES * '"')) | zero_byte(w ^ (ONES * '\\')) |
          ((w - ONES * 0x20) & ~w & HIGH)) != 0;
}

// Line and column (in characters), both from 1, of offset i in a text of valid UTF-8 up to i.
std::pair<std::size_t, std::size_t> line_column(std::string_view s, std::size_t i) {
  std::size_t line = 1, col = 1;
  for (std::size_t k = 0; k < i && k < s.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    // UTF-8 continuation bytes (10xxxxxx) leave the column alone, so "é", two bytes long, moves it
    // by one.
    if (c == '\n') {
      ++line;
      col = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++col;
    }
  }
  return {line, col};
}

// ---- writing ----

void write_value(std::string& out, const ordered_json& v, int level) {
  // level is the depth of v itself: children are indented at level + 1 and the closing bracket at
  // level. The caller has already placed the cursor, so nothing is written before the value.
  switch (v.type()) {
    case ordered_json::value_t::null: out += "null"; break;
    case ordered_json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case ordered_json::value_t::number_integer:
      append_json_integer(out, v.get<std::int64_t>());
      break;
    // Handled apart from signed integers because values above the int64_t maximum would not
    // survive the conversion.
    case ordered_json::value_t::number_unsigned: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case ordered_json::value_t::number_float: append_json_real(out, v.get<double>()); break;
    case ordered_json::value_t::string:
      append_json_string(out, v.get_ref<const std::string&>());
      break;
    case ordered_json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        append_json_newline(out, level + 1);
        write_value(out, e, level + 1);
      }
      append_json_newline(out, level);
      out += ']';
      break;
    }
    case ordered_json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        append_json_newline(out, level + 1);
        append_json_string(out, k);
        out += ": ";
        write_value(out, e, level + 1);
      }
      append_json_newline(out, level);
      out += '}';
      break;
    }
    case ordered_json::value_t::binary:
    case ordered_json::value_t::discarded:
      // Text appended so far stays in out; backup_to_json_text drops it, as its string is local.
      throw JsonTextError("Não foi possível gerar o JSON: valor sem forma em JSON.");
  }
}

// ---- reading ----

constexpr int MAX_DEPTH = 512;

// Recursive descent with i_ as the one cursor. The value methods start with i_ on the first byte
// of their construct and leave it just past the last one; white space between them is skipped by
// the callers. The text and the handler are borrowed and must outlive the reader.
class Reader {
 public:
  Reader(std::string_view s, JsonEvents& h, std::size_t at = 0) : s_(s), h_(h), i_(at) {}

  void document() {
    skip_ws();
    if (i_ == s_.size()) fail("o texto está vazio");
    value(0);
    skip_ws();
    if (i_ != s_.size()) fail("há conteúdo depois do fim do JSON");
  }

  std::size_t one_value() {
    // White space is not skipped first, so the starting offset must be the first byte of a value.
    // What follows is not examined: in "[1, 22]" starting at 4, the result is 6.
    value(0);
    return i_;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    // The message reports where i_ stands, so a caller that has read past the fault moves i_ back
    // first.
    auto [line, col] = line_column(s_, i_);
    throw JsonTextError("JSON inválido na linha " + std::to_string(line) + ", coluna " +
                        std::to_string(col) + ": " + what + ".");
  }

  bool at_end() const { return i_ >= s_.size(); }
  // At the end '\0' matches no expected character, which spares the callers a bounds check. A NUL
  // byte in the text looks the same; value() tells them apart with at_end().
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  void skip_ws() {
    const std::size_t n = s_.size();
    while (i_ < n) {
      // Indentation comes in runs of spaces: eight at a time.
      if (i_ + 8 <= n && load8(i_) == 0x2020202020202020u) {
        i_ += 8;
        continue;
      }
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++i_;
    }
  }

  std::uint64_t load8(std::size_t at) const {
    std::uint64_t w;
    std::memcpy(&w, s_.data() + at, 8);
    return w;
  }

  bool take_word(std::string_view w) {
    // A mismatch leaves i_ unmoved. A match is by prefix: "truex" yields true and leaves the x for
    // the caller to deal with.
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  void value(int depth) {
    // Bounds the recursion, and with it the call stack. The root has depth 0, so 512 nested arrays
    // are accepted, but a value inside the innermost one is refused.
    if (depth >= MAX_DEPTH) fail("há níveis aninhados demais");
    switch (peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return h_.string_value(string());
      case 't':
        if (take_word("true")) return h_.bool_value(true);
        break;
      case 'f':
        if (take_word("false")) return h_.bool_value(false);
        break;
      case 'n':
        if (take_word("null")) return h_.null_value();
        break;
      case 'N':
        // NaN and the infinities are not standard JSON, but append_json_real writes them, so they
        // must read back.
        if (take_word("NaN")) return h_.real_value(std::numeric_limits<double>::quiet_NaN());
        break;
      case 'I':
        if (take_word("Infinity")) return h_.real_value(std::numeric_limits<double>::infinity());
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
    }
    fail(at_end() ? "o texto termina antes de um valor" : "era esperado um valor");
  }

  void object(int depth) {
    // The handler gets the offset of the opening brace and later the one just past the closing
    // brace, which together delimit the object's text: 0 and 7 for {"a":1}. Arrays do the same.
    h_.begin_object(i_);
    ++i_;  // '{'
    skip_ws();
    if (peek() == '}') {
      h_.end_object(++i_);
      return;
    }
    for (;;) {
      skip_ws();
      if (peek() != '"') fail("era esperado o nome de um membro entre aspas");
      std::string_view key = string();
      skip_ws();
      if (peek() != ':') fail("era esperado ':'");
      ++i_;
      skip_ws();
      // The key may be a view into scratch_, which the next string overwrites, so it is handed
      // over before the value is read. A handler that needs it longer must copy it.
      h_.key(key);
      value(depth + 1);
      skip_ws();
      if (peek() == ',') {
        // The loop then insists on another name, so a comma before '}' is refused.
        ++i_;
        continue;
      }
      if (peek() == '}') {
        h_.end_object(++i_);
        return;
      }
      fail("era esperado ',' ou '}'");
    }
  }

  void array(int depth) {
    h_.begin_array(i_);
    ++i_;  // '['
    skip_ws();
    if (peek() == ']') {
      h_.end_array(++i_);
      return;
    }
    for (;;) {
      skip_ws();
      value(depth + 1);
      skip_ws();
      if (peek() == ',') {
        // Another value must follow, so "[1,]" fails at the bracket.
        ++i_;
        continue;
      }
      if (peek() == ']') {
        h_.end_array(++i_);
        return;
      }
      fail("era esperado ',' ou ']'");
    }
  }

  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      // At the end of the text peek() gives '\0', which is no hex digit, so a cut escape fails
      // here too. "00e9" accumulates to 0xE9.
      char c = peek();
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        fail("escape \\u sem quatro dígitos hexadecimais");
      v = v * 16 + d;
      ++i_;
    }
    return v;
  }

  static void append_utf8(std::string& out, unsigned cp) {
    // Expects no surrogate; string() has refused or combined them by now. U+00E9 takes the second
    // branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The text of a string, valid until the next string is read: a view into the input when
  // it has no escape, which is nearly always, else the decoded copy.
  std::string_view string() {
    ++i_;  // '"'
    const std::size_t start = i_;
    while (i_ + 8 <= s_.size() && !stops_string(load8(i_))) i_ += 8;
    // Finishes the last few bytes singly. Reaching the quote here returns a view without copying;
    // a backslash, a control character or the end of the text goes on to the slower loop, which
    // decodes or fails.
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return s_.substr(start, i_++ - start);
      if (c == '\\' || c < 0x20) break;
      ++i_;
    }
    std::string& out = scratch_;
    // Keeps what was already scanned, so decoding resumes at i_ instead of starting over. The
    // buffer is reused from string to string to save allocations.
    out.assign(s_.data() + start, i_ - start);
    for (;;) {
      if (at_end()) fail("texto sem aspas de fechamento");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) fail("caractere de controle sem escape dentro de um texto");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      char e = peek();
      ++i_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          // A low half may appear only after a high half, and the high half needs its partner
          // immediately.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("metade de par substituto (surrogate) isolada");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!take_word("\\u")) fail("metade de par substituto (surrogate) isolada");
            unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("metade de par substituto (surrogate) isolada");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        // Steps back onto the offending character so that the position names it. If the text ended
        // after the backslash, this also returns i_ from one past the end.
        default: --i_; fail("escape inválido dentro de um texto");
      }
    }
  }

  void number() {
    // The JSON grammar is checked by hand because from_chars follows other rules. The ends of the
    // integer part and of the mantissa are noted for the out-of-range case below.
    const std::size_t start = i_;
    auto digit = [&] { return peek() >= '0' && peek() <= '9'; };
    bool negative = peek() == '-';
    if (negative) {
      ++i_;
      if (take_word("Infinity")) return h_.real_value(-std::numeric_limits<double>::infinity());
    }
    if (peek() == '0') {
      // A leading zero is the whole integer part: of "012" just the 0 is taken, and the caller
      // meets the 1.
      ++i_;
    } else if (digit()) {
      while (digit()) ++i_;
    } else {
      fail("número sem dígitos");
    }
    const std::size_t int_end = i_;
    bool real = false;
    if (peek() == '.') {
      real = true;
      ++i_;
      if (!digit()) fail("número sem dígitos depois do ponto");
      while (digit()) ++i_;
    }
    const std::size_t mantissa_end = i_;
    long long exp_value = 0;
    if (peek() == 'e' || peek() == 'E') {
      real = true;
      ++i_;
      bool exp_negative = false;
      if (peek() == '+' || peek() == '-') exp_negative = s_[i_++] == '-';
      if (!digit()) fail("número sem dígitos no expoente");
      while (digit()) {
        // Stops growing once it reaches a thousand million, so a long exponent cannot overflow; it
        // peaks at 9,999,999,999. The remaining digits are still consumed.
        if (exp_value < 1'000'000'000) exp_value = exp_value * 10 + (s_[i_] - '0');
        ++i_;
      }
      if (exp_negative) exp_value = -exp_value;
    }
    std::string_view tok = s_.substr(start, i_ - start);
    // Without a point or an exponent the number is an integer and must fit int64_t; "1.0" and
    // "1e2" are reported as reals.
    if (!real) {
      std::int64_t n = 0;
      auto r = std::from_chars(tok.data(), tok.data() + tok.size(), n);
      if (r.ec != std::errc()) {
        i_ = start;
        fail("número inteiro fora do intervalo aceito");
      }
      return h_.int_value(n);
    }
    double x = 0;
    auto r = std::from_chars(tok.data(), tok.data() + tok.size(), x);
    if (r.ec == std::errc::result_out_of_range) {
      // Out of range either way: the order of magnitude tells an overflow from an underflow.
      const std::size_t sign = negative ? 1 : 0;
      std::string_view digits = s_.substr(start + sign, mantissa_end - start - sign);
      // Adds the exponent to the place of the first nonzero digit. 123e400 gives 400 + 3 = 403,
      // hence infinity; 0.001e-400 gives -400 - 3 = -403, hence zero. Out-of-range values lie
      // hundreds of orders from 0, so the sign is enough to decide.
      long long order = exp_value;
      std::size_t int_digits = int_end - start - sign;
      std::size_t first = digits.find_first_not_of("0.");
      if (first != std::string_view::npos && first < int_digits)
        order += static_cast<long long>(int_digits - first);
      else if (first != std::string_view::npos)
        order -= static_cast<long long>(first - int_digits);
      x = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
      // Applies to zero as well: -1e-400 becomes -0.0.
      if (negative) x = -x;
    } else if (r.ec != std::errc() || r.ptr != tok.data() + tok.size()) {
      i_ = start;
      fail("número ilegível");
    }
    h_.real_value(x);
  }

  std::string_view s_;
  JsonEvents& h_;
  std::size_t i_ = 0;
  std::string scratch_;
};

// The document the events describe.
class TreeBuilder final : public JsonEvents {
 public:
  // Moves the document out, so it is meant to be called once, after reading has finished.
  ordered_json take() { return std::move(root_); }

  void null_value() override { put(nullptr); }
  void bool_value(bool b) override { put(b); }
  void int_value(std::int64_t n) override { put(n); }
  void real_value(double x) override { put(x); }
  void string_value(std::string_view s) override { put(std::string(s)); }
  // The empty container is placed in its parent first and filled there through the new frame, so
  // it need not be moved when it closes.
  void begin_object(std::size_t) override { open(put(ordered_json::object())); }
  void begin_array(std::size_t) override { open(put(ordered_json::array())); }
  void end_object(std::size_t) override { stack_.pop_back(); }
  void end_array(std::size_t) override { stack_.pop_back(); }
  // Copied, because the view may not outlive the next string read.
  void key(std::string_view k) override { stack_.back().key.assign(k); }

 private:
  struct Frame {
    // Not owned: points into root_ or something below it.
    ordered_json* node;
    std::string key;  // of the member whose value comes next
    // ordered_map looks keys up one by one; an index keeps a huge object from going quadratic.
    std::unordered_map<std::string, std::size_t> index;
  };
  static constexpr std::size_t INDEX_FROM = 16;

  void open(ordered_json& node) { stack_.push_back(Frame{&node, {}, {}}); }

  // The parent's last child stays put while its own children are read: pointers to it hold.
  ordered_json& put(ordered_json v) {
    // No open container means this is the top-level value.
    if (stack_.empty()) {
      root_ = std::move(v);
      return root_;
    }
    Frame& f = stack_.back();
    if (f.node->is_array()) {
      f.node->get_ref<ordered_json::array_t&>().push_back(std::move(v));
      return f.node->back();
    }
    auto& members = f.node->get_ref<ordered_json::object_t&>();
    // A repeated key keeps its first place and takes the last value.
    std::size_t found = members.size();
    if (members.size() < INDEX_FROM) {
      for (std::size_t k = 0; k < members.size(); ++k)
        if ((members.begin() + static_cast<std::ptrdiff_t>(k))->first == f.key) found = k;
    } else {
      // Built once, when the object reaches INDEX_FROM members. From then on try_emplace records
      // each new key with the position the append below will give it.
      if (f.index.empty())
        for (std::size_t k = 0; k < members.size(); ++k)
          f.index.emplace((members.begin() + static_cast<std::ptrdiff_t>(k))->first, k);
      auto [it, fresh] = f.index.try_emplace(f.key, members.size());
      if (!fresh) found = it->second;
    }
    if (found < members.size()) {
      ordered_json& slot = (members.begin() + static_cast<std::ptrdiff_t>(found))->second;
      // In {"a":1,"b":2,"a":3} the 3 lands in the first slot, giving a, b. An earlier object or
      // array is replaced whole, not merged.
      slot = std::move(v);
      return slot;
    }
    // Calls the underlying vector directly, since ordered_map's own insertion would search the
    // keys again. The key is moved last, after the lookups that need it.
    members.Container::emplace_back(std::move(f.key), std::move(v));
    return members.back().second;
  }

  ordered_json root_;
  std::vector<Frame> stack_;
};

}  // namespace

void append_json_real(std::string& out, double x) {
  // to_chars would write "nan" and "inf", which the reader does not accept.
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buf[64];
  // The notation the files already use: fixed when the shortest digits' decimal exponent is
  // from -4 up to 15, else the exponent form ("1e+20"). Shortest digits round-trip, so that
  // exponent is at least -4 exactly when |x| >= 1e-4, and at least 16 when |x| >= 1e16.
  const double a = std::fabs(x);
  // Zero is excluded so that it comes out as "0.0".
  if (a != 0 && (a < 1e-4 || a >= 1e16)) {
    auto sci = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    out.append(buf, sci.ptr);
    return;
  }
  auto fix = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  std::string_view f(buf, static_cast<std::size_t>(fix.ptr - buf));
  out += f;
  // Marks the number as real: 5 written as "5.0" reads back through real_value, not int_value.
  if (f.find('.') == std::string_view::npos) out += ".0";
}

void append_json_integer(std::string& out, std::int64_t n) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_json_newline(std::string& out, int level) {
  // One append for the usual depths: a line break followed by enough spaces.
  static const std::string lines = std::string(JSON_NEWLINE) + std::string(64, ' ');
  const auto indent = static_cast<std::size_t>(level) * 2;
  // Two spaces a level, so the prepared text serves down to level 32.
  if (indent <= 64) {
    out.append(lines.data(), JSON_NEWLINE.size() + indent);
    return;
  }
  out += JSON_NEWLINE;
  out.append(indent, ' ');
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  // Lets a string with invalid UTF-8 be withdrawn entirely, leaving out as it was on entry.
  const std::size_t mark = out.size();
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    // Eight plain ASCII bytes at a time: none high, control, '"' or '\\'.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!(w & 0x8080808080808080u) && !stops_string(w)) {
        // Plain bytes are not copied here; they just lengthen the pending run, which goes out in
        // one append.
        i += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(s, i);
      if (n == 0) {
        out.resize(mark);
        throw JsonTextError("Não foi possível gerar o JSON: um texto não é UTF-8 válido.");
      }
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Flushes the run before the escape replaces byte i; for a"b that is the a, and the b begins
    // the next run.
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

std::string backup_to_json_text(const ordered_json& doc) {
  std::string out;
  write_value(out, doc, 0);
  return out;
}

void read_json_text(std::string_view text, JsonEvents& h) {
  // Tested separately because the mark is itself valid UTF-8 and would pass the next check.
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    throw JsonTextError(
        "O arquivo começa com uma marca de ordem de bytes (BOM) e não é aceito; salve-o como "
        "UTF-8 sem BOM.");
  // Runs over the whole text first, so a handler receives no events from badly encoded input. With
  // malformed JSON it may have received some before the exception.
  if (std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
    auto [line, col] = line_column(text, bad);
    throw JsonTextError("O arquivo não é texto UTF-8 válido (linha " + std::to_string(line) +
                        ", coluna " + std::to_string(col) + ").");
  }
  Reader(text, h).document();
}

std::size_t read_json_value(std::string_view text, std::size_t at, JsonEvents& h) {
  // Passing the whole text, not a slice, keeps error positions counted from its beginning.
  return Reader(text, h, at).one_value();
}

ordered_json parse_json_text(std::string_view text) {
  TreeBuilder tree;
  // If reading throws, the partly built tree is destroyed with this frame and the caller gets no
  // document.
  read_json_text(text, tree);
  return tree.take();
}

ordered_json parse_json_value(std::string_view text, std::size_t at) {
  TreeBuilder tree;
  read_json_value(text, at, tree);
  return tree.take();
}

}  // namespace valtemo
