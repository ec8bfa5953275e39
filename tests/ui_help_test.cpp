// The 📚 Ajuda help centre on the real Tk: the five topics as they are shown, their step
// rows and badges, switching topics and the topic a rebuilt page reopens on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/store.h"
#include "pages/settings/help.h"
#include "shell/app.h"
#include "test_support.h"
#include "ui_support.h"

namespace valtemo {
namespace {

// What one card shows.
struct ShownCard {
  // Read back from the card's head row, where the badge label comes before the heading label.
  std::string badge, heading;
  std::vector<std::string> lines;
  // Runs parallel to lines: steps[i] is true when lines[i] was drawn on the tinted step
  // background.
  std::vector<bool> steps;
};

class Help : public test::PageTest {
 protected:
  // The final update handles the events that the base teardown leaves queued, so they do not run
  // in the middle of the next test.
  void TearDown() override {
    PageTest::TearDown();
    tk->update();
  }

  // The remembered section is set before the tab opens, because the page picks its first topic
  // while it is being built. Leaving it at nullopt stands for a first visit.
  App& start(std::optional<int> section = std::nullopt) {
    app = test::open_app(*tk, store.get());
    app->help_section = section;
    app->open_tab(TAB_HELP);
    settle();
    return *app;
  }
  // Lets the queued tab-change event and the idle re-measure run.
  void settle() { test::pump_for(30); }

  // Asked for anew on each call, since a refresh replaces the page and with it the widget path. A
  // page must be open, as the optional is dereferenced unchecked.
  std::string page() { return *app->_current_page; }
  // Searches the direct children of the page. When none is a notebook the failure is recorded and
  // an empty path returned, so the test goes on to fail in the Tk call that uses it.
  std::string notebook() {
    for (const auto& w : children(page()))
      if (tk->call({"winfo", "class", w}) == "TNotebook") return w;
    ADD_FAILURE() << "no notebook";
    return {};
  }
  // Tk lists the panes in tab order, so a topic's number is also its index here.
  std::vector<std::string> panes() { return tk->call_list({notebook(), "tabs"}); }
  int current() { return std::stoi(tk->call({notebook(), "index", "current"})); }
  // Selecting a pane raises a queued tab-change event, and the cards are drawn in answer to it.
  // Without the settle a caller would read the pane before it is filled.
  void choose(int topic) {
    tk->call({notebook(), "select", panes().at(topic)});
    settle();
  }

  // Rebuilds the cards from the widget tree by child order: the first child of a card is its head
  // row, and the later ones are text rows holding one label first. The topic must be the shown
  // one, because the other panes are empty and give an empty result.
  std::vector<ShownCard> cards(int topic) {
    std::vector<ShownCard> out;
    for (const auto& card : children(panes().at(topic))) {
      const std::vector<std::string> parts = children(card);
      ShownCard c;
      const std::vector<std::string> top = children(parts.at(0));
      c.badge = cget(top.at(0), "-text");
      c.heading = cget(top.at(1), "-text");
      for (std::size_t i = 1; i < parts.size(); ++i) {
        c.lines.push_back(cget(children(parts[i]).at(0), "-text"));
        // The background colour is the visible mark of a step row, so the test judges what is
        // drawn and not what the content says.
        c.steps.push_back(cget(parts[i], "-bg") == "#f0fbf4");
      }
      out.push_back(std::move(c));
    }
    return out;
  }
};

// Compared both with the notebook's tab texts and with the list the app keeps in _help_topics.
const std::vector<std::string> CAPTIONS = {"1 · Primeiros passos", "2 · Meses e lançamentos",
                                           "3 · Dashboard e cartões",
                                           "4 · Gestão e configurações", "5 · Dúvidas frequentes"};

// Each topic's headings and the number of rows of each section.
struct Expected {
  std::vector<std::string> headings;
  // Parallel to headings: lines[i] is the number of rows under headings[i].
  std::vector<std::size_t> lines;
};
// Indexed by topic number. The sections per topic are 2, 7, 5, 5 and 4, which gives the total of
// 23 checked in the test of every topic.
const std::vector<Expected> TOPICS = {
    {{"Por onde começar", "Como proteger seus dados"}, {5, 1}},
    {{"Criar um mês e mudar de período", "As três áreas de Lançamentos",
      "Cadastrar uma conta ou receita", "Parcelas e contas que se repetem",
      "Editar, pagar, receber ou excluir", "Consultar baixas e corrigir um pagamento",
      "Quando uma alteração está bloqueada"},
     {2, 3, 2, 2, 2, 2, 2}},
    {{"Entenda os seis indicadores", "Entenda os outros quadros do Dashboard",
      "Vencimentos e cartões", "Contas pendentes de outros meses", "Fechar ou reabrir o mês"},
     {7, 5, 3, 2, 1}},
    {{"Categorias, cartões e contas", "Entenda o saldo dos bancos",
      "Fazer backup e recuperar dados", "Consultar a versão disponível",
      "Apagar dados com segurança"},
     {3, 2, 2, 1, 1}},
    {{"Não consigo criar ou editar um mês", "Não encontro uma conta ou valor pendente",
      "A data ou o valor não é aceito", "Vou trocar de computador"},
     {1, 1, 1, 1}},
};

// A few rows quoted in full: topic, section, row, text.
struct Quoted {
  // All three count from 0, so {0, 0, 4} is the fifth row of the first card of the first topic,
  // the one starting with "5.".
  int topic, section, row;
  const char* text;
};
// The loop over the topics compares the screen with the content it was built from, so a changed
// wording would pass there. These literal texts pin the wording itself.
const Quoted QUOTED[] = {
    {0, 0, 0,
     "1. Em Gestão → Categorias, confira os tipos de receita e despesa que você usa, como "
     "Salário, Vendas, Moradia e Transporte."},
    {0, 0, 4, "5. Registre suas contas em Lançamentos e acompanhe os resultados no Dashboard."},
    {1, 1, 2,
     "Histórico de baixas: veja os pagamentos e recebimentos que já registrou, consulte os "
     "detalhes e estorne uma baixa feita por engano."},
    {2, 0, 0,
     "Os seis quadros mostram suas contas do mês, o dinheiro disponível e o que ainda falta "
     "pagar ou receber."},
    {2, 1, 4,
     "PRÓXIMOS VENCIMENTOS: Mostra contas e recebimentos pendentes até o fim do mês "
     "selecionado, inclusive pendências anteriores. Contas atrasadas aparecem primeiro, depois "
     "as de hoje e as futuras. Despesas de cartão ficam em Cartões - vencimentos para não "
     "aparecerem duas vezes."},
    {3, 3, 0,
     "Em Configurações → Atualização, clique em Verificar atualização. O programa também faz a "
     "consulta quando é aberto. Quando existe uma versão mais recente, aparece um aviso discreto "
     "com Ver atualização e Mais tarde. Se escolher Mais tarde, o aviso só poderá aparecer "
     "novamente ao abrir o programa de novo. Você pode continuar usando o sistema normalmente. "
     "Faça backup antes de instalar."},
    {4, 3, 0,
     "Com o programa fechado, faça um backup completo em JSON e guarde-o em local seguro. "
     "Instale o programa no outro computador e abra Configurações → Backup e restauração para "
     "recuperar o arquivo. Também é possível preservar o arquivo SQLite original, desde que o "
     "programa esteja fechado."},
};

TEST_F(Help, HeaderAndTopicTabs) {
  start();
  const std::vector<std::string> top = children(page());
  // Stops the test here if the header is incomplete, because top[0] and top[1] are indexed next.
  ASSERT_GE(top.size(), 3u);
  EXPECT_EQ(cget(top[0], "-text"), "CENTRAL DE AJUDA  •  VALTEMO");
  EXPECT_EQ(cget(top[0], "-font"), "Arial 17 bold");
  EXPECT_EQ(cget(top[1], "-text"),
            "Escolha uma etapa. Consulte as instruções de cada área do sistema.");
  EXPECT_EQ(cget(top[1], "-fg"), std::string(MUTED));
  std::vector<std::string> captions;
  for (const auto& p : panes()) captions.push_back(tk->call({notebook(), "tab", p, "-text"}));
  EXPECT_EQ(captions, CAPTIONS);
  // Asserted and not just expected, since the next line dereferences the optional.
  ASSERT_TRUE(app->_help_topics);
  EXPECT_EQ(*app->_help_topics, CAPTIONS);
}

// Every topic as shown: badges from "01", headings, rows, step rows only where a line
// starts with one digit and ". ", rows equal to the stripped lines of the content.
TEST_F(Help, EveryTopicShowsItsCardsStepsAndBadges) {
  start();
  std::size_t sections = 0;
  for (int t = 0; t < 5; ++t) {
    SCOPED_TRACE(CAPTIONS[t]);
    // Topic 0 is already open after start, so the first round checks the opening state and the
    // later rounds check a switch.
    choose(t);
    EXPECT_EQ(current(), t);
    // The app's remembered section must follow the selection, because a rebuilt page reopens from
    // it.
    EXPECT_EQ(app->help_section, t);
    const std::vector<ShownCard> shown = cards(t);
    // Guards the indexing of the expected headings and row counts in the loop below.
    ASSERT_EQ(shown.size(), TOPICS[t].headings.size());
    const auto& content = help_centre::topics()[t].sections;
    for (std::size_t s = 0; s < shown.size(); ++s) {
      // Builds the two-digit badge by hand: s = 0 gives "01" and s = 6 gives "07". The last
      // element ends the string.
      char badge[3] = {char('0' + (s + 1) / 10), char('0' + (s + 1) % 10), 0};
      EXPECT_EQ(shown[s].badge, badge);
      EXPECT_EQ(shown[s].heading, TOPICS[t].headings[s]);
      EXPECT_EQ(shown[s].lines.size(), TOPICS[t].lines[s]);
      std::vector<std::string> lines;
      for (const auto& l : help_centre::body_lines(content[s].body)) lines.push_back(l.text);
      EXPECT_EQ(shown[s].lines, lines);
      // Step rows are expected in the first card of the first topic alone, where the five rows are
      // numbered. All other rows must be plain.
      for (std::size_t l = 0; l < shown[s].steps.size(); ++l)
        EXPECT_EQ(shown[s].steps[l], t == 0 && s == 0) << shown[s].lines[l];
    }
    sections += shown.size();
    // Only the shown topic holds widgets.
    for (int o = 0; o < 5; ++o) {
      if (o != t) {
        EXPECT_TRUE(children(panes()[o]).empty()) << o;
      }
    }
  }
  EXPECT_EQ(sections, 23u);

  // The loop above ended on the last topic, so each quoted topic has to be chosen again before its
  // cards exist.
  for (const Quoted& q : QUOTED) {
    choose(q.topic);
    EXPECT_EQ(cards(q.topic).at(q.section).lines.at(q.row), q.text);
  }
}

TEST_F(Help, LookOfCardsBadgesAndRows) {
  start();
  // The first topic serves for both row kinds: its first card has the numbered steps and its
  // second card a plain paragraph.
  const std::string card = children(panes()[0]).at(0);
  EXPECT_EQ(cget(card, "-bg"), "white");
  EXPECT_EQ(cget(card, "-highlightbackground"), std::string(LINE));
  EXPECT_EQ(cget(card, "-highlightthickness"), "1");
  const std::vector<std::string> parts = children(card);
  const std::vector<std::string> top = children(parts[0]);
  EXPECT_EQ(cget(top[0], "-bg"), std::string(GREEN));
  EXPECT_EQ(cget(top[0], "-fg"), "white");
  EXPECT_EQ(cget(top[0], "-font"), "Arial 10 bold");
  EXPECT_EQ(cget(top[1], "-font"), "Arial 13 bold");
  EXPECT_EQ(cget(top[1], "-fg"), std::string(DARK));
  // A step row is tinted and padded; a paragraph row is plain.
  const std::string step = parts[1];
  EXPECT_EQ(cget(step, "-padx"), "9");
  EXPECT_EQ(cget(step, "-pady"), "6");
  const std::string step_text = children(step).at(0);
  EXPECT_EQ(cget(step_text, "-bg"), "#f0fbf4");
  EXPECT_EQ(cget(step_text, "-font"), "Arial 11 normal");
  EXPECT_EQ(cget(step_text, "-anchor"), "nw");
  // Second card of the pane, then its child 1, which is the first row below the head.
  const std::string para = children(children(panes()[0]).at(1)).at(1);
  EXPECT_EQ(cget(para, "-bg"), "white");
  EXPECT_EQ(cget(para, "-padx"), "0");
  EXPECT_EQ(cget(para, "-pady"), "3");
}

TEST_F(Help, FirstVisitOpensTheFirstTopic) {
  start();
  EXPECT_EQ(current(), 0);
  EXPECT_EQ(app->help_section, 0);
  EXPECT_EQ(cards(0).size(), 2u);
}

TEST_F(Help, ARememberedIndexAboveTheLastOpensTheLast) {
  start(9);
  // The five topics are numbered 0 to 4, so 9 is brought down to 4, and the corrected number is
  // written back to help_section.
  EXPECT_EQ(current(), 4);
  EXPECT_EQ(app->help_section, 4);
  EXPECT_EQ(cards(4).front().heading, "Não consigo criar ou editar um mês");
}

TEST_F(Help, RefreshAndAChangeOfMonthReopenTheSameTopic) {
  // Created before the app opens so that select_month has a second month to move to.
  store->create_month("2031-01");
  start();
  choose(2);
  const std::string first = page();
  app->refresh();
  settle();
  // A different widget path proves that refresh built a new page, so the topic was restored and
  // not merely left alone.
  EXPECT_NE(page(), first);
  EXPECT_EQ(current(), 2);
  EXPECT_EQ(cards(2).size(), 5u);
  app->select_month("2031-01");
  settle();
  EXPECT_EQ(current(), 2);
  EXPECT_EQ(app->help_section, 2);
  // Another tab and back shows the cached page as it was left.
  app->open_tab(TAB_DASHBOARD);
  app->open_tab(TAB_HELP);
  settle();
  EXPECT_EQ(current(), 2);
}

// Switching back and forth leaves exactly the widgets of the shown topic.
TEST_F(Help, SwitchingTopicsNeverAccumulatesWidgets) {
  start();
  choose(1);
  // The baseline is taken on topic 1, and each round below also ends on topic 1, so the counts
  // compare the same content.
  const std::size_t once = test::descendants(*tk, page()).size();
  for (int round = 0; round < 3; ++round)
    for (int t : {3, 0, 4, 2, 1}) choose(t);
  EXPECT_EQ(test::descendants(*tk, page()).size(), once);
  // Rendering the shown topic again (the event a selection raises) changes nothing.
  tk->call({"event", "generate", notebook(), "<<NotebookTabChanged>>"});
  settle();
  EXPECT_EQ(test::descendants(*tk, page()).size(), once);
}

TEST_F(Help, ANewTopicShowsFromItsTop) {
  start();
  choose(2);  // the longest topic
  // The view can be scrolled only once the content is measured as taller than the window, which
  // happens some time after the cards are drawn.
  ASSERT_TRUE(test::pump_until([&] { return app->scroll->bar_shown(); }));
  tk->call({app->scroll->canvas, "yview", "moveto", 0.6});
  tk->update();
  // Makes sure that the view really left the top. Otherwise the last check would hold without the
  // switch doing anything.
  ASSERT_GT(std::stod(tk->call_list({app->scroll->canvas, "yview"}).at(0)), 0.0);
  choose(1);
  EXPECT_EQ(std::stod(tk->call_list({app->scroll->canvas, "yview"}).at(0)), 0.0);
}

// Each row's text wraps at its row's width less 22 pixels, never below 300.
TEST_F(Help, LinesWrapToTheirRow) {
  start();
  choose(2);
  tk->update();
  const std::string card = children(panes()[2]).at(0);
  const std::string row = children(card).at(1);
  const std::string text = children(row).at(0);
  const long long width = std::stoll(tk->call({"winfo", "width", row}));
  // Well above 322, the width at which the margin of 22 meets the minimum of 300, so the next
  // check tests the subtraction and not the minimum.
  ASSERT_GT(width, 400);
  EXPECT_EQ(cget(text, "-wraplength"), std::to_string(width - 22));
  // The event carries its own width without resizing the row: 200 - 22 = 178 lies below the
  // minimum and becomes 300.
  tk->call({"event", "generate", row, "<Configure>", "-width", 200});
  EXPECT_EQ(cget(text, "-wraplength"), "300");
  // Above the minimum again the subtraction counts: 700 - 22 = 678.
  tk->call({"event", "generate", row, "<Configure>", "-width", 700});
  EXPECT_EQ(cget(text, "-wraplength"), "678");
}

// The layout rule on lines of every kind.
TEST(HelpLines, StepRuleAndStripping) {
  struct Case {
    const char* line;
    bool step;
  };
  // A step needs one ASCII digit, then a point or a bracket, then a blank. "10. Décimo" fails at
  // its second character, and the Arabic digit fails because it is no ASCII digit.
  const Case cases[] = {
      {"1. Primeiro", true},   {"7) Sétimo", true},   {"10. Décimo", false},
      {"1.Sem espaço", false}, {"1.", false},         {"1", false},
      {"a. Letra", false},     {"1 - traço", false},  {"9) x", true},
      {"1: dois pontos", false}, {"٣. árabe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(help_centre::is_step(c.line), c.step) << c.line;

  // Two of the lines in the middle hold nothing but blanks and are dropped along with the empty
  // end, which leaves three. Stripping comes before the step test, so the indented "1. passo"
  // still counts as a step.
  const auto lines = help_centre::body_lines("  1. passo \n\n   \t \nTexto\t\n2) outro\n\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "1. passo");
  EXPECT_TRUE(lines[0].step);
  EXPECT_EQ(lines[1].text, "Texto");
  EXPECT_FALSE(lines[1].step);
  EXPECT_EQ(lines[2].text, "2) outro");
  EXPECT_TRUE(lines[2].step);
  // A digit and a point with the blank stripped away is no step.
  EXPECT_FALSE(help_centre::body_lines("3. ")[0].step);
  // Empty text gives an empty list and not one empty line.
  EXPECT_TRUE(help_centre::body_lines("").empty());
}

}  // namespace
}  // namespace valtemo
