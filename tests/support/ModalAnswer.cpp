/*
 * Polls for the active modal dialog from a 5 ms timer and pairs each new dialog with the
 * expectation at the front of a queue. A test queues an expectation and keeps a handle that shares
 * it; the timer's side marks it answered or failed, and the handle's wait spins the event loop
 * until that mark changes. Answered dialogs are remembered until they close, so that one still on
 * screen is not taken for the next.
 */
#include "support/ModalAnswer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

struct ModalAnswer::Expected
{
    const QMetaObject* type = nullptr;
    QString objectName;
    std::function<void(QWidget*)> answer;
    std::source_location where;
    int timeoutMs = ModalAnswerTimeoutMs;
    enum class State
    {
        Waiting,
        Answered,
        Failed
    } state = State::Waiting;
    // turnEnds means nothing until turnStarted is set, because a default QDeadlineTimer counts as
    // expired already.
    bool turnStarted = false;
    QDeadlineTimer turnEnds;
};

namespace {

using Expected = ModalAnswer::Expected;

std::string describe(const Expected& e)
{
    std::string text = e.type->className();
    if (!e.objectName.isEmpty())
        text += " \"" + e.objectName.toStdString() + "\"";
    return text;
}

std::string describe(const QWidget* dialog)
{
    return std::string(dialog->metaObject()->className()) + " \"" + dialog->objectName().toStdString() +
           "\" titled \"" + dialog->windowTitle().toStdString() + "\"";
}

bool matches(const Expected& e, const QWidget* dialog)
{
    return dialog->metaObject()->inherits(e.type) && (e.objectName.isEmpty() || dialog->objectName() == e.objectName);
}

// Looks at the active modal widget every few milliseconds, in whatever event
// loop runs: the test's own wait or the dialog's exec().
class Watch : public QObject
{
public:
    static Watch& instance()
    {
        // The watch is a child of qApp and dies with it; the QPointer then turns null, so a later
        // application gets a new watch instead of a dangling pointer.
        static QPointer<Watch> watch;
        if (!watch)
            watch = new Watch(qApp);
        return *watch;
    }

    void expect(std::shared_ptr<Expected> e) { m_queue.push_back(std::move(e)); }

    void forget(const Expected* e)
    {
        std::erase_if(m_queue, [e](const auto& queued) { return queued.get() == e; });
    }

private:
    explicit Watch(QObject* parent) : QObject(parent)
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &Watch::look);
        m_timer.start();
    }

    void look()
    {
        // Late expectations are failed first, so a dialog that shows up after its turn has run out
        // is judged against the next one.
        expireTurns();
        std::erase_if(m_answered, [](const Answered& a) { return !a.dialog || !a.dialog->isVisible(); });

        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible())
            return;
        const auto answered = std::find_if(m_answered.begin(), m_answered.end(),
                                           [dialog](const Answered& a) { return a.dialog == dialog; });
        // This comes before the queue: an answered dialog may need several ticks to close and must
        // not use up the next expectation.
        if (answered != m_answered.end()) {
            if (answered->closeBy.hasExpired()) {
                ADD_FAILURE_AT(answered->where.file_name(), answered->where.line())
                    << "The dialog " << describe(dialog) << " stayed open after its answer";
                m_answered.erase(answered);
                dialog->hide();
            }
            return;
        }
        if (m_queue.empty()) {
            ADD_FAILURE() << "No test expected the dialog " << describe(dialog);
            dialog->hide();
            return;
        }
        const std::shared_ptr<Expected> e = m_queue.front();
        if (!matches(*e, dialog)) {
            ADD_FAILURE_AT(e->where.file_name(), e->where.line())
                << "Waited for the dialog " << describe(*e) << ", but " << describe(dialog) << " appeared";
            // Hiding ends the dialog's exec(), so the code under test goes on. The expectation
            // stays at the front with its clock running, so the right dialog can still answer it.
            dialog->hide();
            return;
        }
        m_queue.pop_front();
        e->state = Expected::State::Answered;
        m_answered.push_back({dialog, QDeadlineTimer(e->timeoutMs), e->where});
        // Answered from a timer of its own: the answer may open the next dialog,
        // whose exec() must find this timer free to fire again.
        QTimer::singleShot(0, dialog, [e, dialog] { e->answer(dialog); });
    }

    void expireTurns()
    {
        // Only the front's clock runs: with two expectations of 5000 ms each, the second gets its
        // full 5000 ms from the first look that finds it at the front. When the front fails, the
        // loop starts the next turn in the same pass.
        while (!m_queue.empty()) {
            Expected& front = *m_queue.front();
            if (!front.turnStarted) {
                front.turnStarted = true;
                front.turnEnds = QDeadlineTimer(front.timeoutMs);
            }
            if (!front.turnEnds.hasExpired())
                return;
            ADD_FAILURE_AT(front.where.file_name(), front.where.line())
                << "Waited " << front.timeoutMs << " ms for the dialog " << describe(front) << ", which never appeared";
            front.state = Expected::State::Failed;
            m_queue.pop_front();
        }
    }

    struct Answered
    {
        QPointer<QWidget> dialog;
        QDeadlineTimer closeBy;
        std::source_location where;
    };

    QTimer m_timer;
    std::deque<std::shared_ptr<Expected>> m_queue;
    std::vector<Answered> m_answered;
};

} // namespace

ModalAnswer::ModalAnswer(std::shared_ptr<Expected> expected) : m_expected(std::move(expected)) {}

ModalAnswer::ModalAnswer(ModalAnswer&&) noexcept = default;

ModalAnswer& ModalAnswer::operator=(ModalAnswer&& other) noexcept
{
    if (this != &other) {
        if (m_expected)
            wait();
        m_expected = std::move(other.m_expected);
    }
    return *this;
}

ModalAnswer::~ModalAnswer()
{
    if (!m_expected)
        return;
    // After a fatal failure the test stopped short of the dialog; saying so again is noise.
    if (!::testing::Test::HasFatalFailure())
        wait();
    // Matters when the wait was skipped: the expectation is still queued, and its callback may
    // refer to locals of a test that has ended.
    Watch::instance().forget(m_expected.get());
}

// Needs a held expectation, so it must not be called on a moved-from object; answered() returns
// false for one.
bool ModalAnswer::wait()
{
    // The watch fails the expectation once its turn has run out, so this ends.
    while (m_expected->state == Expected::State::Waiting)
        QTest::qWait(5);
    return answered();
}

bool ModalAnswer::answered() const
{
    return m_expected && m_expected->state == Expected::State::Answered;
}

ModalAnswer answerModal(const QMetaObject& type, const QString& objectName, std::function<void(QWidget*)> answer,
                        std::source_location where, int timeoutMs)
{
    auto expected = std::make_shared<ModalAnswer::Expected>();
    expected->type = &type;
    expected->objectName = objectName;
    expected->answer = std::move(answer);
    expected->where = where;
    expected->timeoutMs = timeoutMs;
    Watch::instance().expect(expected);
    return ModalAnswer(std::move(expected));
}

void watchModalDialogs()
{
    Watch::instance();
}

QWidget* keyTarget(QWidget* dialog)
{
    // focusWidget() gives the child that has or would get the focus, even while the window is
    // inactive; without one the dialog itself is the target.
    QWidget* focus = dialog->focusWidget();
    return focus ? focus : dialog;
}
