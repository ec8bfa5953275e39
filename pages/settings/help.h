#pragma once
// The 📚 Ajuda help centre's fixed guide and how a section's body is laid out in rows.

#include <string>
#include <string_view>
#include <vector>

namespace valtemo::help_centre {

struct Section {
  std::string_view heading;
  std::string_view body;  // lines separated by '\n'; empty lines carry nothing
};

struct Topic {
  std::string_view caption;  // the notebook tab's text
  std::vector<Section> sections;
};

// The five topics, in tab order.
const std::vector<Topic>& topics();

// Whether a stripped line shows as a numbered step: one digit, then ". " or ") ".
bool is_step(std::string_view line);

struct Line {
  std::string text;  // stripped of white space at both ends
  bool step;
};

// The rows of a body: each line stripped, empty ones left out.
std::vector<Line> body_lines(std::string_view body);

}  // namespace valtemo::help_centre
