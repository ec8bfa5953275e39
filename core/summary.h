#pragma once
// The monthly summary that the dashboard, the cards, accounts and months pages read.

#include <cstdint>

#include "core/value.h"

namespace valtemo {

struct Summary {
  double entradas = 0.0;      // booked income of the month, not rounded
  double saidas = 0.0;        // booked expense of the month, not rounded
  double recebido = 0.0;      // money received in the month, to the cent
  double pago = 0.0;          // money paid in the month, to the cent
  double aReceber = 0.0;      // open to receive at the month's last day, to the cent
  double aPagar = 0.0;        // open to pay at the month's last day, to the cent
  double lucro = 0.0;         // entradas - saidas
  double saldoInicial = 0.0;  // all accounts at the start of the month
  double saldoFinal = 0.0;    // all accounts at the month's last day, to the cent
  double provisao = 0.0;      // saldoFinal - aPagar + aReceber
  Rows arr;                   // the month's entries that are not cancelled, in table order
  Rows pendentes;             // open items up to the month, as pending_entries gives them
  std::int64_t semConta = 0;  // the month's paid entries with neither account nor card
};

}  // namespace valtemo
