#pragma once

#include <QMetaObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <source_location>

// Answers modal dialogs as a user would. A test says which dialog it expects
// before the call that shows it; each expected dialog is answered in turn when it
// is the active modal widget. The test fails, naming the dialog, when:
// - an expected dialog does not appear within a few seconds of its turn,
// - another dialog appears in its place, or one appears that no test expects
//   (it is closed, so the test goes on),
// - a dialog is still open a few seconds after its answer (it is closed).
//
// The returned ModalAnswer keeps the expectation: its destructor waits for the
// answer (up to the same few seconds), so a dialog that never comes fails the
// test even when the code under test returned without showing it.
class ModalAnswer
{
public:
    struct Expected;

    explicit ModalAnswer(std::shared_ptr<Expected> expected);
    ModalAnswer(ModalAnswer&&) noexcept;
    ModalAnswer& operator=(ModalAnswer&&) noexcept;
    ~ModalAnswer();

    // Waits until the dialog was answered or its time ran out; true when answered.
    bool wait();
    bool answered() const;

private:
    std::shared_ptr<Expected> m_expected;
};

// The time a dialog has to appear once its turn comes, and to close after its answer.
inline constexpr int ModalAnswerTimeoutMs = 5000;

// Expects a modal dialog of class type (and of objectName, when one is given).
// Failures are reported at where, the test's line; timeoutMs replaces the few
// seconds above.
[[nodiscard]] ModalAnswer answerModal(const QMetaObject& type, const QString& objectName,
                                      std::function<void(QWidget*)> answer,
                                      std::source_location where = std::source_location::current(),
                                      int timeoutMs = ModalAnswerTimeoutMs);

// The same for a dialog class: answerModal<frmJump>([](frmJump* d) { ... }).
template <class Dialog, class Answer>
[[nodiscard]] ModalAnswer answerModal(Answer answer, const QString& objectName = {},
                                      std::source_location where = std::source_location::current(),
                                      int timeoutMs = ModalAnswerTimeoutMs)
{
    return answerModal(
        Dialog::staticMetaObject, objectName,
        [answer = std::move(answer)](QWidget* dialog) { answer(static_cast<Dialog*>(dialog)); }, where, timeoutMs);
}

// Starts looking at modal dialogs for the rest of the program, so that one no
// test expects fails the test instead of hanging it. The test main calls it.
void watchModalDialogs();

// The widget that takes typed keys in dialog.
QWidget* keyTarget(QWidget* dialog);
