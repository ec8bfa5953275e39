#pragma once
// The full backup as a JSON document in memory, for code that holds or builds the tree
// itself; the format's rules are those of backup_format.h.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/backup_format.h"

namespace valtemo {

// Builds the backup document; take() it after the last table.
class BackupDocumentWriter final : public BackupRowsOut {
 public:
  explicit BackupDocumentWriter(std::string_view generated_at);
  nlohmann::ordered_json take();

  void begin_table(std::size_t table, std::span<const std::string> columns) override;
  void begin_row() override;
  void null_value() override;
  void int_value(std::int64_t n) override;
  void real_value(double x) override;
  void text_value(std::string_view s) override;
  void end_row() override;
  void end_table() override;

 private:
  void put(nlohmann::ordered_json v);

  nlohmann::ordered_json doc_, rows_, row_;
  std::vector<std::string> columns_;
  std::size_t table_ = 0, value_ = 0;
};

// A backup document (or a bare data part) whose shape was taken, as read_backup_text takes
// a text; UserError otherwise. The document must outlive the result and is not altered.
std::unique_ptr<BackupRows> read_backup_document(const nlohmann::ordered_json& raw);

}  // namespace valtemo
