// The 📚 Ajuda help centre: five topics on a notebook, only the shown one built, the
// topic remembered on the App so a rebuilt page reopens on it.
#include "pages/settings/help.h"

#include <algorithm>

#include "shell/app.h"
#include "shell/page.h"
#include "shell/words.h"

namespace valtemo {

namespace help_centre {

// The table is built on the first call and kept until the program ends, so the reference handed
// out stays valid for every later caller. The views inside Topic and Section point at string
// literals, which is why nothing here owns its text; a view on a temporary string would dangle.
// Position carries meaning: show_section() uses the notebook's tab index as the index into this
// vector, and App::help_section remembers that same number, so moving a topic changes what a
// remembered number opens.
const std::vector<Topic>& topics() {
  // Neighbouring literals in a body are joined by the compiler, so a row ends where '\n' is
  // written and not where the source line ends. A doubled "\n\n" makes an empty piece that
  // body_lines() drops, so it adds no extra gap on screen.
  static const std::vector<Topic> all = {
    {"1 · Primeiros passos",
     {
      {"Por onde começar",
        "1. Em Gestão → Categorias, confira os tipos de receita e despesa que você usa, como Salário, Vendas, Moradia e Transporte.\n"
        "2. Cadastre suas contas e cartões em Gestão. Exemplo: Nubank com R$ 1.000 de saldo e um cartão com vencimento no dia 12.\n"
        "3. Em Meses, escolha o mês em que vai começar seu controle.\n"
        "4. Confira em Gestão → Saldo do mês o total calculado a partir das contas cadastradas. Não informe esse dinheiro novamente como receita.\n"
        "5. Registre suas contas em Lançamentos e acompanhe os resultados no Dashboard."},
      {"Como proteger seus dados",
        "O programa guarda seus registros no computador, mas é importante ter uma cópia de segurança. Abra Configurações → Backup e restauração e salve um backup regularmente. Guarde outra cópia fora do computador, por exemplo em um pen drive ou armazenamento de sua confiança."},
     }},
    {"2 · Meses e lançamentos",
     {
      {"Criar um mês e mudar de período",
        "Em Meses, digite o mês e o ano no formato MM/AAAA. Exemplo: 10/2026 para outubro de 2026. Clique em + Adicionar mês. Para mudar de período, use as setas do topo ou o seletor Ir para. Essas opções abrem os meses cadastrados, sem criar meses por engano.\n"
        "O saldo das contas acompanha a passagem dos meses. Se setembro terminar com R$ 1.500 no banco, esse dinheiro continuará registrado em outubro, sem ser somado duas vezes. Você também pode fechar ou reabrir um mês na aba Meses."},
      {"As três áreas de Lançamentos",
        "Novo lançamento: cadastre uma conta a pagar ou um valor a receber. Também é aqui que você altera os dados de um lançamento.\n"
        "Histórico de lançamentos: encontre, pesquise e edite registros; registre pagamentos e recebimentos pelo botão Baixa / Pagar ou Receber.\n"
        "Histórico de baixas: veja os pagamentos e recebimentos que já registrou, consulte os detalhes e estorne uma baixa feita por engano."},
      {"Cadastrar uma conta ou receita",
        "Abra Lançamentos → Novo lançamento. Informe a data, o vencimento, o tipo, a categoria, a descrição, o valor e a conta, quando necessário. Exemplo: aluguel de R$ 1.000 com vencimento em 10/10/2026.\n"
        "Se o aluguel ainda não foi pago, escolha A pagar. Se já foi pago, escolha Pago. Para uma venda, use A receber enquanto o dinheiro não entrar ou Recebido quando entrar. Um lançamento Cancelado não entra nos indicadores."},
      {"Parcelas e contas que se repetem",
        "Em uma compra parcelada, informe o valor DE CADA parcela. Exemplo: uma compra de R$ 600 em 3 vezes deve ter 3 parcelas de R$ 200. O sistema organiza os vencimentos e cria os meses futuros necessários.\n"
        "Para contas que se repetem, como aluguel ou internet, marque Fixo mensal. Depois, use Copiar fixos do mês anterior no Dashboard para trazer esses lançamentos ao mês seguinte sem cadastrar tudo novamente."},
      {"Editar, pagar, receber ou excluir",
        "No Histórico de lançamentos, selecione a conta desejada. Editar lançamento muda os dados do cadastro. Baixa / Pagar ou Receber registra o dinheiro que realmente entrou ou saiu. Exemplo: você tem R$ 1.000 a receber e recebe R$ 600 hoje; registre uma baixa de R$ 600 e os R$ 400 restantes continuam pendentes.\n"
        "Se houver desconto, juros, multa ou outro acréscimo, informe no formulário da baixa. Cada pagamento fica registrado separadamente. Excluir lançamento pede confirmação; uma conta que já tem histórico de baixas fica protegida contra exclusão, mesmo se uma baixa tiver sido estornada."},
      {"Consultar baixas e corrigir um pagamento",
        "Em Histórico de baixas, selecione o registro e clique em Ver detalhes para consultar os valores. Se registrou um pagamento ou recebimento errado, escolha Estornar baixa, confirme e informe o motivo. Exemplo: um recebimento de R$ 200 registrado por engano deixa de aumentar o saldo do banco e volta a ficar pendente.\n"
        "A baixa estornada continua no histórico, identificada como Estornada. As outras baixas não são apagadas. Uma baixa já estornada não pode ser estornada outra vez. Se o mês da baixa estiver fechado, reabra-o em Meses antes de estornar."},
      {"Quando uma alteração está bloqueada",
        "Um mês fechado protege seus lançamentos contra mudanças. Para corrigir um registro, vá em Meses, selecione o período e use Fechar / Reabrir. Depois, volte ao Histórico de lançamentos.\n"
        "Para apagar somente uma conta, use Excluir lançamento. Para apagar todos os lançamentos do mês, existe uma opção separada em Configurações → Manutenção. Faça backup antes de excluir dados."},
     }},
    {"3 · Dashboard e cartões",
     {
      {"Entenda os seis indicadores",
        "Os seis quadros mostram suas contas do mês, o dinheiro disponível e o que ainda falta pagar ou receber.\n\n"
        "CONTAS DO MÊS: Soma as despesas cadastradas neste mês, pagas ou pendentes. Exemplo: aluguel de R$ 600 e luz de R$ 100 somam R$ 700. Falta pagar mostra as pendências, inclusive as antigas.\n\n"
        "DINHEIRO RECEBIDO: Mostra o dinheiro que realmente entrou no mês. Exemplo: recebeu R$ 800 de salário e R$ 200 de um serviço. Entraram R$ 1.000. Falta receber mostra os valores pendentes, inclusive os antigos.\n\n"
        "RESULTADO DO MÊS: Subtrai as contas do mês das receitas cadastradas, mesmo as pendentes. O subtítulo compara receitas e despesas do mês, não apenas pagamentos já realizados. Exemplo: R$ 1.000 de receitas e R$ 1.200 de despesas dão resultado de R$ -200. Isso não significa que você está devendo R$ 200.\n\n"
        "DINHEIRO DISPONÍVEL: Mostra o saldo registrado nas suas contas após pagamentos e recebimentos efetivados. Exemplo: tinha R$ 800, recebeu R$ 300 e pagou R$ 100. Agora tem R$ 1.000. Contas pendentes não são descontadas aqui.\n\n"
        "MUDANÇA NO SALDO: Mostra primeiro a diferença em reais e depois o percentual. Exemplo: começou com R$ 1.000 e agora tem R$ 800. Aparece -R$ 200 e a explicação Seu saldo diminuiu 20%. Sem saldo inicial, aparece somente a diferença em reais.\n\n"
        "SALDO APÓS AS CONTAS: Estima quanto restará após pagar e receber todas as pendências, inclusive as antigas. Exemplo: R$ 1.000 disponíveis, R$ 400 a pagar e R$ 200 a receber resultam em R$ 800. É uma previsão, não dinheiro já disponível. Se não houver pendências, o valor será igual ao dinheiro disponível. Se a previsão for negativa, aparece um aviso de que pode faltar dinheiro."},
      {"Entenda os outros quadros do Dashboard",
        "ONDE GASTEI MEU DINHEIRO: Organiza as despesas cadastradas por categoria, inclusive as ainda não pagas. Exemplo: R$ 600 em Moradia e R$ 100 em Transporte.\n\n"
        "DE ONDE VEIO MEU DINHEIRO: Organiza as receitas cadastradas por categoria, incluindo o que ainda falta receber.\n\n"
        "ENTRADAS E SAÍDAS DO MÊS: Compara o total das receitas e despesas cadastradas no período, incluindo pendências.\n\n"
        "RESUMO DAS CONTAS: Separa o que já pagou e recebeu do que ainda falta pagar e receber. Os valores pendentes podem incluir contas de meses anteriores.\n\n"
        "PRÓXIMOS VENCIMENTOS: Mostra contas e recebimentos pendentes até o fim do mês selecionado, inclusive pendências anteriores. Contas atrasadas aparecem primeiro, depois as de hoje e as futuras. Despesas de cartão ficam em Cartões - vencimentos para não aparecerem duas vezes."},
      {"Vencimentos e cartões",
        "Em Próximos vencimentos, veja as contas e os recebimentos em aberto até o fim do mês selecionado, com a data e o valor que falta. As contas atrasadas aparecem antes das que vencem hoje e das próximas datas. Se não houver registros, o sistema informa que não existem pendências até o fim do mês.\n\n"
        "Em Cartões - vencimentos, cada cartão mantém sua cor, nome e data de vencimento. O valor exibido é o que ainda falta pagar nos lançamentos vinculados ao cartão. Se não houver compras registradas no mês, aparece Sem compras registradas. Se houver compras mas nenhuma pendência, aparece Nenhuma fatura pendente. O sistema não confirma se a fatura do banco foi fechada ou quitada. Esse valor não substitui a conferência da fatura do banco.\n\n"
        "Para cadastrar um cartão, vá em Gestão → Cartões. Exemplo: limite de R$ 1.000 e vencimento todo dia 12."},
      {"Contas pendentes de outros meses",
        "Uma conta não desaparece só porque o mês mudou. Exemplo: você vendeu R$ 1.000 em setembro e recebeu R$ 400. Os outros R$ 600 continuam em aberto em outubro e nos meses seguintes até serem recebidos.\n"
        "Para encontrar essas contas, abra Lançamentos → Histórico de lançamentos → Exibir → Pendências anteriores. Você pode registrar a baixa no mês aberto sem cadastrar outra venda. A venda original continua em setembro, sem duplicar as receitas de outubro. O dinheiro recebido entra no banco na data da baixa."},
      {"Fechar ou reabrir o mês",
        "Antes de fechar um mês, confira se os pagamentos, recebimentos e vencimentos estão corretos e faça um backup. Se precisar alterar um lançamento depois, abra Meses, selecione o período e clique em Fechar / Reabrir. O fechamento protege os registros do mês contra alterações até que você o reabra."},
     }},
    {"4 · Gestão e configurações",
     {
      {"Categorias, cartões e contas",
        "Em Gestão → Categorias, crie nomes que ajudem a organizar seu dinheiro, como Alimentação, Transporte, Salário ou Vendas. Separe receitas de despesas.\n"
        "Em Gestão → Cartões, cadastre o nome, o limite, o dia de vencimento e a cor. Exemplo: limite de R$ 1.000 e vencimento no dia 10. Você pode editar essas informações depois.\n"
        "Em Gestão → Contas/Bancos, cadastre cada banco, carteira ou caixa com seu saldo inicial. Exemplo: R$ 800 no Nubank e R$ 200 em dinheiro. Esses R$ 1.000 formam seu saldo inicial, sem precisar lançar uma receita adicional."},
      {"Entenda o saldo dos bancos",
        "Em Gestão → Saldo do mês, confira o valor calculado a partir das contas cadastradas. Pagamentos e recebimentos realizados mudam o saldo; contas pendentes não mudam. Exemplo: você tem R$ 1.000 e paga R$ 200; seu saldo disponível passa a R$ 800.\n"
        "Descontos diminuem o valor devido sem tirar dinheiro extra do banco. Juros e acréscimos entram no valor realmente pago ou recebido. Se o saldo de uma conta precisar de correção, edite a conta em Contas/Bancos; o programa registra o ajuste sem apagar os lançamentos. Confira sempre se o pagamento foi associado à conta certa."},
      {"Fazer backup e recuperar dados",
        "Em Configurações → Backup e restauração, use Baixar backup completo para guardar uma cópia JSON fora do computador ou Salvar backup interno para criar uma cópia na pasta de backups do programa.\n"
        "Para recuperar seus dados, escolha Restaurar arquivo JSON ou selecione um backup interno e clique em Restaurar selecionado. Atenção: restaurar substitui os dados atuais pelos dados da cópia escolhida. Confira o arquivo antes de confirmar."},
      {"Consultar a versão disponível",
        "Em Configurações → Atualização, clique em Verificar atualização. O programa também faz a consulta quando é aberto. Quando existe uma versão mais recente, aparece um aviso discreto com Ver atualização e Mais tarde. Se escolher Mais tarde, o aviso só poderá aparecer novamente ao abrir o programa de novo. Você pode continuar usando o sistema normalmente. Faça backup antes de instalar."},
      {"Apagar dados com segurança",
        "Configurações → Manutenção reúne opções que apagam vários registros, como Apagar lançamentos do mês atual e Resetar todos os dados. Use essas funções somente quando tiver certeza e depois de fazer backup. Para apagar uma conta isolada, prefira Excluir lançamento no Histórico. Resetar todos os dados não é necessário para fechar ou começar outro mês."},
     }},
    {"5 · Dúvidas frequentes",
     {
      {"Não consigo criar ou editar um mês",
        "Para criar outubro de 2026, digite 10/2026 em Meses. Se esse mês já existir, basta abri-lo; não é necessário cadastrar de novo. Um mês fechado pode ser reaberto na própria aba Meses, usando Fechar / Reabrir."},
      {"Não encontro uma conta ou valor pendente",
        "Confira o mês do vencimento e os filtros do Histórico de lançamentos. Se a conta veio de outro mês, use Exibir → Pendências anteriores. Exemplo: uma venda de setembro com R$ 400 ainda a receber pode aparecer nas pendências de outubro. Veja também se o lançamento foi cancelado."},
      {"A data ou o valor não é aceito",
        "Use dia/mês/ano nas datas, como 25/09/2026, e mês/ano para cadastrar períodos, como 09/2026. Para valores, informe 1.000,00 ou 1000,00. Se for uma compra parcelada, informe o valor de cada parcela e uma quantidade válida."},
      {"Vou trocar de computador",
        "Com o programa fechado, faça um backup completo em JSON e guarde-o em local seguro. Instale o programa no outro computador e abra Configurações → Backup e restauração para recuperar o arquivo. Também é possível preservar o arquivo SQLite original, desde que o programa esteja fechado."},
     }},
  };
  return all;
}

// The size test comes first because it is what allows line[2] to be read. "1. Em Gestão" passes;
// "10. Depois" fails since its second character is '0', so a tenth step would show as a plain
// paragraph. "1.000,00" fails as well, having no space after the dot. A bare "1. " is two
// characters once stripped and is no step.
bool is_step(std::string_view line) {
  return line.size() > 2 && line[0] >= '0' && line[0] <= '9' &&
         (line[1] == '.' || line[1] == ')') && line[2] == ' ';
}

// Cuts the view from the front, one piece per turn, and copies what is kept into strings, so the
// result does not depend on the body living on. Order is kept. An empty body, or one made of
// blanks alone, gives an empty vector and therefore a card with a heading and no rows.
std::vector<Line> body_lines(std::string_view body) {
  // '\r' is in the set, so a body with Windows line ends gives the same rows as one with plain
  // '\n'.
  constexpr std::string_view blanks = " \t\r\n\v\f";
  std::vector<Line> out;
  while (!body.empty()) {
    // For "a\n\nb" the pieces are "a", "" and "b". On the last one find gives npos, and substr(0,
    // npos) then takes all that is left.
    const auto nl = body.find('\n');
    std::string_view piece = body.substr(0, nl);
    // Without a further newline the body is set to empty, which ends the loop. Otherwise nl + 1 is
    // at most the body's size, a start that substr accepts, so a body ending in '\n' simply leaves
    // an empty rest and no extra row.
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    const auto first = piece.find_first_not_of(blanks);
    // Has to come before the next line: for a blank piece first is npos, and substr from there
    // would throw.
    if (first == std::string_view::npos) continue;
    // The length runs from the first to the last character that is not blank, both included. For "
    // 1. x " these are at 1 and 4, so 4 characters remain: "1. x".
    piece = piece.substr(first, piece.find_last_not_of(blanks) - first + 1);
    // is_step() looks at fixed positions from the start, so it must be given the stripped piece;
    // an indented step would otherwise be taken for a paragraph.
    out.push_back({std::string(piece), is_step(piece)});
  }
  return out;
}

namespace {

// Given to both a step's row frame and the label inside it, so the tint covers the row without a
// white patch behind the text.
constexpr std::string_view STEP_BG = "#f0fbf4";

// Lives as long as the page frame it is made for. build() makes one empty pane per topic, and
// show_section() then fills the selected pane and empties the others, so the widgets of one topic
// exist at a time. What must outlast the page, the chosen topic, is kept on the App and not here.
class HelpPage : public PageObject<HelpPage> {
 public:
  // Makes no widgets; nb_ and panes_ stay empty until build(), which has to run before
  // show_section() can find a tab.
  HelpPage(App& app, const std::string& page) : app_(app), page_(page) {}

  void build() {
    tk::Interp& tk = app_.tk;
    const std::string title = app_.label(page_, "CENTRAL DE AJUDA  •  VALTEMO", 17, true);
    tk.call({"pack", title, "-anchor", "w", "-pady", words::pad(2, 5)});
    const std::string sub = app_.label(
        page_, "Escolha uma etapa. Consulte as instruções de cada área do sistema.", 10, false,
        MUTED);
    tk.call({"pack", sub, "-anchor", "w", "-pady", words::pad(0, 10)});

    // Kept in a member because show_section() asks this notebook for its current tab long after
    // build() has returned.
    nb_ = tk.child(page_, "topics");
    tk.call({"ttk::notebook", nb_});
    tk.call({"pack", nb_, "-fill", "both", "-expand", 1});
    std::vector<std::string> captions;
    // One pane is added per topic, in order, so panes_[i], tab i and topics()[i] belong together.
    // show_section() relies on this match when it indexes all three with one number.
    for (const Topic& t : topics()) {
      const std::string pane = tk.child(nb_, "pane");
      tk.call({"frame", pane, "-bg", SOFT, "-padx", 10, "-pady", 8});
      tk.call({nb_, "add", pane, "-text", t.caption});
      panes_.push_back(pane);
      captions.emplace_back(t.caption);
    }
    // The captions were copied from views into strings of their own, and the finished list is
    // handed to the App in one move once every tab exists.
    app_._help_topics = std::move(captions);
    tk.bind(nb_, "<<NotebookTabChanged>>", handler(&HelpPage::show_section));
    // std::clamp needs its lower bound not above the upper one, which holds while topics() has at
    // least one entry.
    const int last = static_cast<int>(panes_.size()) - 1;
    // The remembered topic is forced into the tabs there are: with five topics, 7 opens index 4,
    // and no remembered value opens index 0. The value is read before the select, whose event
    // leads to show_section() and so to writing it again.
    tk.call({nb_, "select", std::clamp(app_.help_section.value_or(0), 0, last)});
    // Fills the first pane without depending on when the tab event arrives. If that event also
    // runs the handler, the cards are destroyed and made anew, so they do not appear twice.
    show_section();
  }

  // Serves both the tab event and the direct call from build(). It takes the index from the
  // notebook and not from the event, so an event delivered late still leads to the topic that is
  // on screen by then.
  void show_section() {
    tk::Interp& tk = app_.tk;
    const int shown = static_cast<int>(words::to_int(tk.call({nb_, "index", "current"})));
    // An index outside the panes returns before anything is touched, so the remembered topic and
    // the cards stay as they were. With five panes, -1 and 5 both stop here.
    if (shown < 0 || shown >= static_cast<int>(panes_.size())) return;
    // Stored on the App because this object goes away with its page; the next build() reads it
    // back to choose the tab.
    app_.help_section = shown;
    // Every pane is emptied, the shown one too. That frees the topic just left and also lets this
    // method run twice on the same tab without doubling its cards. The pane frames themselves
    // stay, since they are the notebook's tabs.
    for (const std::string& pane : panes_) {
      tk::Words gone{"destroy"};
      for (const std::string& c : tk.call_list({"winfo", "children", pane})) gone.emplace_back(c);
      // The list starts with the word "destroy" itself, so a size of 1 means the pane had no
      // children and there is nothing to call. Otherwise all children go in a single command.
      if (gone.size() > 1) tk.call(gone);
    }
    const std::string& pane = panes_[shown];
    // Counting starts anew on each call, so the badges of every topic begin at 01.
    int number = 0;
    for (const Section& s : topics()[shown].sections) card(pane, ++number, s);
    if (app_.scroll) {
      // Without this, a topic chosen while far down a long one would open at that same scroll
      // position.
      app_.scroll->to_top();
      // Measured once the new cards have their sizes; the page may be gone by then.
      tk.after_idle(
          [&app = app_] {
            // The App is captured and not this object, and scroll is tested again, because the
            // callback runs later, when the area tested above may have been taken away.
            if (app.scroll) app.scroll->_resize();
          },
          page_);
    }
  }

 private:
  // Builds one section as a white box: a top row with the number badge and the heading, then one
  // row per line that body_lines() returns. Packing order is the reading order, so the top row
  // must be packed before the body's rows.
  void card(const std::string& pane, int number, const Section& s) {
    tk::Interp& tk = app_.tk;
    const std::string card = tk.child(pane, "card");
    tk.call({"frame", card, "-bg", "white", "-highlightbackground", LINE, "-highlightthickness",
             1, "-padx", 18, "-pady", 12});
    tk.call({"pack", card, "-fill", "x", "-pady", words::pad(0, 10)});
    const std::string top = tk.child(card, "top");
    tk.call({"frame", top, "-bg", "white"});
    tk.call({"pack", top, "-fill", "x", "-pady", words::pad(0, 7)});
    const std::string badge = tk.child(top, "badge");
    // Pads to two digits: 3 becomes "03" and 12 stays "12".
    const std::string digits = (number < 10 ? "0" : "") + std::to_string(number);
    tk.call({"label", badge, "-text", digits, "-bg", GREEN, "-fg", "white", "-font",
             words::font(10, true), "-padx", 9, "-pady", 5});
    tk.call({"pack", badge, "-side", "left", "-padx", words::pad(0, 10)});
    const std::string heading = tk.child(top, "heading");
    tk.call({"label", heading, "-text", s.heading, "-bg", "white", "-fg", DARK, "-font",
             words::font(13, true), "-anchor", "w"});
    // Packed after the badge with -expand, so the heading takes the width the badge leaves over.
    tk.call({"pack", heading, "-side", "left", "-fill", "x", "-expand", 1});

    // The loop keeps the returned vector alive until its end, so the references to its lines stay
    // valid. The event handler below outlives the loop and therefore captures no line.
    for (const Line& line : body_lines(s.body)) {
      // From here the step flag decides the look: a step gets the tinted background and padding of
      // 9 by 6, a paragraph stays white with 0 by 3 and so lines up with the card's own edge.
      const std::string row = tk.child(card, line.step ? "step" : "para");
      const std::string_view bg = line.step ? STEP_BG : std::string_view("white");
      tk.call({"frame", row, "-bg", bg, "-padx", line.step ? 9 : 0, "-pady", line.step ? 6 : 3});
      tk.call({"pack", row, "-fill", "x", "-pady", words::pad(2, 2)});
      const std::string text = tk.child(row, "text");
      // The wrap length of 1040 is a starting value, in force until the row's first <Configure>
      // event replaces it with one taken from the real width.
      tk.call({"label", text, "-text", line.text, "-bg", bg, "-fg", DARK, "-font",
               words::font(11), "-justify", "left", "-anchor", "nw", "-wraplength", 1040});
      tk.call({"pack", text, "-fill", "x"});
      // Each line follows its own row's width, never narrower than 300 pixels.
      tk.bind(
          row, "<Configure>",
          [&tk, text](const tk::Args& a) {
            // "%w" is Tk's substitution for the new width, delivered as the first argument. An
            // empty list counts as width 0 and ends at the minimum of 300.
            const long long width = a.empty() ? 0 : words::to_int(a[0]);
            // The 22 pixels taken off exceed the 18 that a step row's padding uses on its two
            // sides. A row 800 wide wraps at 778; one 310 wide would give 288 and so wraps at 300.
            // The template argument is spelled out because 300 is an int and width a long long,
            // from which std::max cannot deduce one type.
            tk.call({text, "configure", "-wraplength", std::max<long long>(300, width - 22)});
          },
          {"%w"});
    }
  }

  // A reference, so the App must outlive the page; the interpreter is reached through it as well.
  App& app_;
  std::string page_, nb_;
  // Tab frames in topic order, filled once by build() and not changed afterwards.
  std::vector<std::string> panes_;
};

}  // namespace

}  // namespace help_centre

// The frame path goes in twice: first as the owner the object is tied to, then as the constructor
// argument under which the widgets are made. build() is called on the finished object, not from
// the constructor, since it registers a handler on that object.
void App::help_page(const std::string& p) {
  owned_by<help_centre::HelpPage>(tk, p, *this, p)->build();
}

}  // namespace valtemo
