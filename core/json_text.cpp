#include "core/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <unordered_map>

namespace valtemo {

using nlohmann::ordered_json;

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one (overlong
// forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) -> unsigned {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u;
  };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    unsigned b = byte(k);
    return b >= lo && b <= hi;
  };
  unsigned b0 = byte(i);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// Offset of the first byte that does not start a valid UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

// Line and column (in characters), both from 1, of offset i in a text of valid UTF-8 up to i.
std::pair<std::size_t, std::size_t> line_column(std::string_view s, std::size_t i) {
  std::size_t line = 1, col = 1;
  for (std::size_t k = 0; k < i && k < s.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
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

void append_real(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buf[64];
  // The shortest digits come from the scientific form; its exponent picks the notation the
  // files already use: fixed from 1e-4 up to below 1e16, else the exponent form ("1e+20").
  auto sci = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(sci.ptr - buf));
  std::size_t e_at = s.find('e');
  int exp10 = 0;
  std::string_view e_digits = s.substr(e_at + 1);
  if (!e_digits.empty() && e_digits.front() == '+') e_digits.remove_prefix(1);
  std::from_chars(e_digits.data(), e_digits.data() + e_digits.size(), exp10);
  if (exp10 < -4 || exp10 >= 16) {
    out += s;
    return;
  }
  auto fix = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  std::string_view f(buf, static_cast<std::size_t>(fix.ptr - buf));
  out += f;
  if (f.find('.') == std::string_view::npos) out += ".0";
}

void append_string(std::string& out, std::string_view s) {
  if (first_invalid_utf8(s) != std::string_view::npos)
    throw JsonTextError("Não foi possível gerar o JSON: um texto não é UTF-8 válido.");
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void newline(std::string& out, int level) {
  out += JSON_NEWLINE;
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_value(std::string& out, const ordered_json& v, int level) {
  switch (v.type()) {
    case ordered_json::value_t::null: out += "null"; break;
    case ordered_json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned: {
      char buf[32];
      auto r = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>())
                                      : std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case ordered_json::value_t::number_float: append_real(out, v.get<double>()); break;
    case ordered_json::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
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
        newline(out, level + 1);
        write_value(out, e, level + 1);
      }
      newline(out, level);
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
        newline(out, level + 1);
        append_string(out, k);
        out += ": ";
        write_value(out, e, level + 1);
      }
      newline(out, level);
      out += '}';
      break;
    }
    case ordered_json::value_t::binary:
    case ordered_json::value_t::discarded:
      throw JsonTextError("Não foi possível gerar o JSON: valor sem forma em JSON.");
  }
}

// ---- reading ----

constexpr int MAX_DEPTH = 512;

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  ordered_json document() {
    skip_ws();
    if (i_ == s_.size()) fail("o texto está vazio");
    ordered_json v = value(0);
    skip_ws();
    if (i_ != s_.size()) fail("há conteúdo depois do fim do JSON");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    auto [line, col] = line_column(s_, i_);
    throw JsonTextError("JSON inválido na linha " + std::to_string(line) + ", coluna " +
                        std::to_string(col) + ": " + what + ".");
  }

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  void skip_ws() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool take_word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  ordered_json value(int depth) {
    if (depth >= MAX_DEPTH) fail("há níveis aninhados demais");
    switch (peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return ordered_json(string());
      case 't':
        if (take_word("true")) return true;
        break;
      case 'f':
        if (take_word("false")) return false;
        break;
      case 'n':
        if (take_word("null")) return nullptr;
        break;
      case 'N':
        if (take_word("NaN")) return std::numeric_limits<double>::quiet_NaN();
        break;
      case 'I':
        if (take_word("Infinity")) return std::numeric_limits<double>::infinity();
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
    }
    fail(at_end() ? "o texto termina antes de um valor" : "era esperado um valor");
  }

  ordered_json object(int depth) {
    ++i_;  // '{'
    ordered_json obj = ordered_json::object();
    auto& members = obj.get_ref<ordered_json::object_t&>();
    // ordered_map looks keys up one by one; an index keeps a huge object from going quadratic.
    std::unordered_map<std::string, std::size_t> index;
    skip_ws();
    if (peek() == '}') {
      ++i_;
      return obj;
    }
    for (;;) {
      skip_ws();
      if (peek() != '"') fail("era esperado o nome de um membro entre aspas");
      std::string key = string();
      skip_ws();
      if (peek() != ':') fail("era esperado ':'");
      ++i_;
      skip_ws();
      ordered_json v = value(depth + 1);
      auto [it, fresh] = index.try_emplace(key, members.size());
      if (fresh)
        members.Container::emplace_back(std::move(key), std::move(v));
      else
        (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(v);
      skip_ws();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return obj;
      }
      fail("era esperado ',' ou '}'");
    }
  }

  ordered_json array(int depth) {
    ++i_;  // '['
    ordered_json arr = ordered_json::array();
    skip_ws();
    if (peek() == ']') {
      ++i_;
      return arr;
    }
    for (;;) {
      skip_ws();
      arr.push_back(value(depth + 1));
      skip_ws();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return arr;
      }
      fail("era esperado ',' ou ']'");
    }
  }

  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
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

  std::string string() {
    ++i_;  // '"'
    std::string out;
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
        default: --i_; fail("escape inválido dentro de um texto");
      }
    }
  }

  ordered_json number() {
    const std::size_t start = i_;
    auto digit = [&] { return peek() >= '0' && peek() <= '9'; };
    bool negative = peek() == '-';
    if (negative) {
      ++i_;
      if (take_word("Infinity")) return -std::numeric_limits<double>::infinity();
    }
    if (peek() == '0') {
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
        if (exp_value < 1'000'000'000) exp_value = exp_value * 10 + (s_[i_] - '0');
        ++i_;
      }
      if (exp_negative) exp_value = -exp_value;
    }
    std::string_view tok = s_.substr(start, i_ - start);
    if (!real) {
      std::int64_t n = 0;
      auto r = std::from_chars(tok.data(), tok.data() + tok.size(), n);
      if (r.ec != std::errc()) {
        i_ = start;
        fail("número inteiro fora do intervalo aceito");
      }
      return n;
    }
    double x = 0;
    auto r = std::from_chars(tok.data(), tok.data() + tok.size(), x);
    if (r.ec == std::errc::result_out_of_range) {
      // Out of range either way: the order of magnitude tells an overflow from an underflow.
      const std::size_t sign = negative ? 1 : 0;
      std::string_view digits = s_.substr(start + sign, mantissa_end - start - sign);
      long long order = exp_value;
      std::size_t int_digits = int_end - start - sign;
      std::size_t first = digits.find_first_not_of("0.");
      if (first != std::string_view::npos && first < int_digits)
        order += static_cast<long long>(int_digits - first);
      else if (first != std::string_view::npos)
        order -= static_cast<long long>(first - int_digits);
      x = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
      if (negative) x = -x;
    } else if (r.ec != std::errc() || r.ptr != tok.data() + tok.size()) {
      i_ = start;
      fail("número ilegível");
    }
    return x;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::string backup_to_json_text(const ordered_json& doc) {
  std::string out;
  write_value(out, doc, 0);
  return out;
}

ordered_json parse_json_text(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    throw JsonTextError(
        "O arquivo começa com uma marca de ordem de bytes (BOM) e não é aceito; salve-o como "
        "UTF-8 sem BOM.");
  if (std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
    auto [line, col] = line_column(text, bad);
    throw JsonTextError("O arquivo não é texto UTF-8 válido (linha " + std::to_string(line) +
                        ", coluna " + std::to_string(col) + ").");
  }
  return Reader(text).document();
}

}  // namespace valtemo
