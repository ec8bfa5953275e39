#pragma once
// The seven tables, their columns in order, and the statements that create them.
// Every table or column name written into SQL text comes from these lists.

#include <array>
#include <span>
#include <string_view>

namespace valtemo {

enum class ColumnType { Text, Real, Integer };

struct Column {
  std::string_view name;
  ColumnType type;
};

struct Table {
  std::string_view name;
  std::span<const Column> columns;  // in the order a fresh database has them
  std::string_view create_sql;
};

// In creation order: meses, categorias, cartoes, contas, ajustes_contas, baixas, lancamentos.
std::span<const Table> tables();

// nullptr when the name is not one of the seven tables.
const Table* find_table(std::string_view name);
const Column* find_column(const Table& t, std::string_view name);

// Throws std::invalid_argument unless t is a table (and c a column of it).
const Table& require_table(std::string_view t);
const Column& require_column(const Table& t, std::string_view c);

}  // namespace valtemo
