// Controls and forms without a window system: parents and tab order, fonts that follow the parent,
// the life of controls held by a form, speed buttons, modal forms through the modal hook, and the
// screen's font list.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Thread.h"

using namespace vcl;

namespace {

// Sets the modal hook for one scope.
class TModalHookScope {
 public:
  explicit TModalHookScope(TModalHook Hook) : FSaved(SetModalHook(std::move(Hook))) {}
  ~TModalHookScope() { SetModalHook(std::move(FSaved)); }

 private:
  TModalHook FSaved;
};

template <class T>
T* Child(TWinControl* Parent, const std::string& Name) {
  auto* c = new T(Parent);
  c->SetName(Name);
  c->SetParent(Parent);
  return c;
}

std::vector<std::string> TabNames(const TWinControl* Parent) {
  std::vector<std::string> names;
  for (const TWinControl* w : Parent->GetTabList()) names.push_back(w->GetName());
  return names;
}

TEST(Controls, TabOrderIsThePlaceInTheParentsListAndMovesTheOthers) {
  TForm form(nullptr);
  auto* a = Child<TEdit>(&form, "a");
  auto* b = Child<TButton>(&form, "b");
  auto* c = Child<TButton>(&form, "c");
  auto* label = Child<TLabel>(&form, "label");
  auto* d = Child<TEdit>(&form, "d");
  // Windowed controls join the end of the tab order; labels take no part in it.
  EXPECT_EQ(TabNames(&form), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(form.GetControlCount(), 5);
  EXPECT_EQ(form.GetControl(3), label);

  d->SetTabOrder(1);
  EXPECT_EQ(TabNames(&form), (std::vector<std::string>{"a", "d", "b", "c"}));
  EXPECT_EQ(b->GetTabOrder(), 2);
  a->SetTabOrder(99);  // past the end: the last place
  EXPECT_EQ(TabNames(&form), (std::vector<std::string>{"d", "b", "c", "a"}));
  c->SetTabOrder(-1);
  EXPECT_EQ(TabNames(&form), (std::vector<std::string>{"d", "b", "a", "c"}));

  // A value set before the control has a parent is taken when it joins one.
  auto* e = new TEdit(&form);
  e->SetName("e");
  e->SetTabOrder(0);
  EXPECT_EQ(e->GetTabOrder(), 0);
  e->SetParent(&form);
  EXPECT_EQ(TabNames(&form).front(), "e");
  EXPECT_EQ(form.GetControlCount(), 6);

  // A control that goes leaves its parent's lists.
  delete b;
  EXPECT_EQ(form.GetControlCount(), 5);
  EXPECT_EQ(TabNames(&form), (std::vector<std::string>{"e", "d", "a", "c"}));
  e->SetParent(nullptr);
  EXPECT_EQ(TabNames(&form), (std::vector<std::string>{"d", "a", "c"}));
  EXPECT_EQ(e->GetTabOrder(), 0);  // kept for the next parent
  EXPECT_THROW(form.GetControl(9), EListError);
  delete e;
}

TEST(Controls, AControlCannotBeItsOwnAncestor) {
  TForm form(nullptr);
  auto* inner = Child<TForm>(&form, "inner");
  EXPECT_THROW(form.SetParent(inner), EInvalidOperation);
  EXPECT_THROW(form.SetParent(&form), EInvalidOperation);
  EXPECT_EQ(form.GetParent(), nullptr);
  EXPECT_EQ(inner->GetParent(), &form);
}

TEST(Controls, FontsFollowTheParentUntilTheirOwnIsChanged) {
  TForm form(nullptr);
  form.GetFont()->SetName("DejaVu Sans");
  auto* follows = Child<TEdit>(&form, "follows");
  auto* own = Child<TButton>(&form, "own");
  EXPECT_EQ(follows->GetFont()->GetName(), "DejaVu Sans");  // taken on joining

  own->GetFont()->SetName("DejaVu Serif");
  EXPECT_FALSE(own->GetParentFont());
  form.GetFont()->SetCharset(RUSSIAN_CHARSET);
  form.GetFont()->SetHeight(-15);
  EXPECT_EQ(follows->GetFont()->GetCharset(), RUSSIAN_CHARSET);
  EXPECT_EQ(follows->GetFont()->GetHeight(), -15);
  EXPECT_TRUE(follows->GetParentFont());
  EXPECT_EQ(own->GetFont()->GetCharset(), DEFAULT_CHARSET);
  EXPECT_EQ(own->GetFont()->GetName(), "DejaVu Serif");

  // Through a windowed control in between, and back to the parent's font on request.
  auto* inner = Child<TForm>(&form, "inner");
  auto* deep = Child<TLabel>(inner, "deep");
  form.GetFont()->SetName("DejaVu Sans Mono");
  EXPECT_EQ(deep->GetFont()->GetName(), "DejaVu Sans Mono");
  own->SetParentFont(true);
  EXPECT_EQ(own->GetFont()->GetName(), "DejaVu Sans Mono");
  EXPECT_EQ(own->GetFont()->GetCharset(), RUSSIAN_CHARSET);
}

TEST(Controls, AFormDeletesTheControlsItHoldsWhoeverOwnsThem) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* form = new TForm(nullptr);
  auto* edit = new TEdit(owner.get());  // owned elsewhere, held by the form
  edit->SetName("edit");
  edit->SetParent(form);
  auto* label = Child<TLabel>(form, "label");
  label->SetFocusControl(edit);
  EXPECT_EQ(owner->ComponentCount(), 1);
  delete form;
  // The edit left its owner when it went; nothing refers to it any more.
  EXPECT_EQ(owner->ComponentCount(), 0);

  // A label's focus control that goes is cleared.
  TForm other(nullptr);
  auto* target = Child<TEdit>(&other, "target");
  auto* caption = Child<TLabel>(&other, "caption");
  caption->SetFocusControl(target);
  delete target;
  EXPECT_EQ(caption->GetFocusControl(), nullptr);
}

TEST(Controls, SpeedButtonsStayDownInTheirGroup) {
  struct TCase {
    int32_t GroupIndex;
    bool AllowAllUp;
    bool Down;
    bool DownAfterClick;
  };
  const TCase cases[] = {
      {0, false, false, false},  // an ordinary button never stays down
      {0, true, false, false},  {1, false, false, true}, {1, false, true, true},  // no way up by a click
      {1, true, false, true},   {1, true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.GroupIndex << c.AllowAllUp << c.Down);
    TForm form(nullptr);
    auto* b = Child<TSpeedButton>(&form, "b");
    b->SetGroupIndex(c.GroupIndex);
    b->SetAllowAllUp(true);
    b->SetDown(c.Down);
    b->SetAllowAllUp(c.AllowAllUp);
    std::vector<bool> seen;
    b->OnClick = [&](TObject* Sender) { seen.push_back(static_cast<TSpeedButton*>(Sender)->GetDown()); };
    b->Click();
    EXPECT_EQ(b->GetDown(), c.DownAfterClick);
    EXPECT_EQ(seen, std::vector<bool>{c.DownAfterClick});  // OnClick sees the new state
  }

  TForm form(nullptr);
  auto* x = Child<TSpeedButton>(&form, "x");
  auto* y = Child<TSpeedButton>(&form, "y");
  auto* z = Child<TSpeedButton>(&form, "z");
  x->SetGroupIndex(1);
  y->SetGroupIndex(1);
  z->SetGroupIndex(2);
  x->Click();
  z->Click();
  EXPECT_TRUE(x->GetDown());
  y->Click();
  EXPECT_FALSE(x->GetDown());
  EXPECT_TRUE(y->GetDown());
  EXPECT_TRUE(z->GetDown());  // another group
}

// ---- Modal forms ----

// A form with OK (mrOk), Cancel (mrCancel) and an Apply button that closes nothing.
struct TDialog {
  TDialog() {
    ok = Child<TButton>(&form, "ok");
    ok->SetModalResult(mrOk);
    cancel = Child<TButton>(&form, "cancel");
    cancel->SetModalResult(mrCancel);
    apply = Child<TButton>(&form, "apply");
    text = Child<TEdit>(&form, "text");
  }
  TForm form{nullptr};
  TButton* ok;
  TButton* cancel;
  TButton* apply;
  TEdit* text;
};

TEST(ModalForms, WithoutAHookTheModalLoopRunsUntilAQueuedCallClosesTheForm) {
  TModalHookScope none(nullptr);
  TDialog d;
  // A worker queues the click; the main thread runs it from the modal loop.
  bool wasModal = false;
  std::thread worker([&] {
    TThread::Queue(nullptr, [&] {
      wasModal = d.form.IsModal() && Screen->GetActiveForm() == &d.form;
      d.ok->Click();
    });
  });
  EXPECT_EQ(d.form.ShowModal(), mrOk);
  worker.join();
  EXPECT_TRUE(wasModal);
  EXPECT_EQ(Screen->GetActiveForm(), nullptr);
  EXPECT_FALSE(d.form.GetVisible());
  EXPECT_FALSE(d.form.IsModal());
}

TEST(ModalForms, TheHookActsAsTheUserAndTheButtonItClicksDecides) {
  struct TCase {
    const char* Name;
    std::function<void(TDialog&)> User;
    TModalResult Result;
  };
  const TCase cases[] = {
      {"ok", [](TDialog& d) { d.ok->Click(); }, mrOk},
      {"cancel", [](TDialog& d) { d.cancel->Click(); }, mrCancel},
      {"a button without a result, then closed", [](TDialog& d) { d.apply->Click(); }, mrCancel},
      {"nothing", [](TDialog&) {}, mrCancel},
      {"a result set directly", [](TDialog& d) { d.form.SetModalResult(7); }, 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDialog d;
    int shown = 0;
    TModalHookScope hook([&](TCustomForm* Form) {
      ++shown;
      EXPECT_EQ(Form, &d.form);
      EXPECT_TRUE(Form->IsModal());
      EXPECT_TRUE(Form->GetVisible());
      EXPECT_EQ(Form->GetModalResult(), mrNone);
      d.text->SetText("typed");
      c.User(d);
    });
    d.form.SetModalResult(mrOk);  // left over from before: reset when shown
    EXPECT_EQ(d.form.ShowModal(), c.Result);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(d.text->GetText(), "typed");
    EXPECT_FALSE(d.form.IsModal());
    EXPECT_FALSE(d.form.GetVisible());
  }
}

TEST(ModalForms, AButtonSetsTheResultBeforeItsClickHandlerRuns) {
  TDialog d;
  TModalResult during = -1;
  d.ok->OnClick = [&](TObject*) { during = d.form.GetModalResult(); };
  d.ok->Click();
  EXPECT_EQ(during, mrOk);
  // A button on a form inside the form reaches the top-level one.
  auto* panel = Child<TForm>(&d.form, "panel");
  auto* deep = Child<TButton>(panel, "deep");
  deep->SetModalResult(mrCancel);
  deep->Click();
  EXPECT_EQ(d.form.GetModalResult(), mrCancel);
  EXPECT_EQ(panel->GetModalResult(), mrNone);
  EXPECT_EQ(GetParentForm(deep), &d.form);
  TButton loose(nullptr);
  EXPECT_EQ(GetParentForm(&loose), nullptr);
  EXPECT_EQ(GetParentForm(d.ok), &d.form);
}

TEST(ModalForms, MisuseIsRefusedAndAFailingHookLeavesTheFormUsable) {
  TDialog d;
  {
    TModalHookScope nested([&](TCustomForm* Form) { EXPECT_THROW(Form->ShowModal(), EInvalidOperation); });
    EXPECT_EQ(d.form.ShowModal(), mrCancel);
  }
  {
    TModalHookScope failing([](TCustomForm*) { throw std::runtime_error("user gone"); });
    EXPECT_THROW(d.form.ShowModal(), std::runtime_error);
    EXPECT_FALSE(d.form.IsModal());
  }
  {
    TModalHookScope ok([&](TCustomForm*) { d.ok->Click(); });
    EXPECT_EQ(d.form.ShowModal(), mrOk);
  }
  std::atomic<bool> refused{false};
  std::thread worker([&] {
    try {
      d.form.ShowModal();
    } catch (const EInvalidOperation&) {
      refused = true;
    }
  });
  worker.join();
  EXPECT_TRUE(refused.load());
}

TEST(Screen, FontsListTheInstalledFamiliesSorted) {
  TStrings* fonts = Screen->GetFonts();
  ASSERT_NE(fonts, nullptr);
  EXPECT_GE(fonts->IndexOf("DejaVu Sans"), 0);
  EXPECT_GE(fonts->IndexOf("dejavu sans"), 0);
  EXPECT_LT(fonts->IndexOf("No Such Font Family"), 0);
  for (int i = 1; i < fonts->GetCount(); ++i) EXPECT_LE(CompareText(fonts->Get(i - 1), fonts->Get(i)), 0);
  EXPECT_EQ(Screen->GetFonts(), fonts);
}

}  // namespace
