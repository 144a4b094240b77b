/*
 * Runs the account commands on a menu database. runUser takes the repeatable --branch out of the
 * arguments first, hands the rest to parseVerbOptions, and opens an AccountStore only after the
 * options and the file have passed their checks. Adding an account goes through addAccount, which
 * opens its own store; the other actions share the try block at the end of runUser. The exit
 * status is 0 when the action is done, 1 when the account operation failed, and 2 for a mistake in
 * the command line or a file that is no menu database.
 */
#include "AccountStore.h"
#include "PasswordHash.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Names.h"

#include <sodium.h>

#include <algorithm>
#include <iostream>

namespace {

const char* const Help = R"(Usage: treewright-host user add|passwd|scope|remove|list --db FILE [NAME]

Manages the login accounts of a menu database.
  add NAME      creates an account; the password is read from standard input
                (asked twice without echo on a terminal)
  passwd NAME   sets a new password
  scope NAME    sets what the account may change (--branch, --whole-tree)
                and whether it may upload icons (--icons, --no-icons)
  remove NAME   deletes the account
  list          prints each account, its scope and whether it may upload icons

Options:
  --db FILE           the menu database (required)
  --branch V:PAGE     (add, scope; repeatable) the account may change only page
                      PAGE of view V (A or C) and every page below it; without
                      it an account may change the whole tree
  --whole-tree        (scope) the account may change the whole tree again
  --icons             (add, scope) the account may upload icons: a scoped
                      account may only when told so
  --no-icons          (add, scope) the account may not upload icons; a
                      whole-tree account may unless told this
  --hash-cost COST    interactive (the default: about a tenth of a second and
                      64 MiB per check) or minimum: fast checks (a millisecond),
                      but a stolen database gives way that much faster: only for
                      accounts that guard nothing of value (test suites, a
                      throwaway host)
  --help              this text
Passwords are never taken from the command line.
)";

// Status 1 means that the command line was sound but the operation could not be done; mistakes in
// the command line go through usageError and give 2.
int fail(const std::string& message)
{
    std::cerr << "treewright-host user: " << message << '\n';
    return 1;
}

std::optional<std::string> askHash(HashCost cost, std::string& error)
{
    std::string password;
    if (!readPassword("Password: ", true, password, error))
        return std::nullopt;
    auto hash = hashPassword(password, cost);
    // Wiped before the result is looked at, so the plain text is cleared from this buffer whether
    // or not hashing worked.
    sodium_memzero(password.data(), password.size());
    if (!hash)
        error = "cannot hash the password (out of memory?)";
    return hash;
}

// "C:FORUMS", the view letter in either case and the page name.
std::optional<AccountBranch> parseBranch(const std::string& text)
{
    // At least one character must follow the colon: "C:" has size 2 and is refused here, while
    // "C:X" goes on to the name check.
    if (text.size() < 3 || text[1] != ':')
        return std::nullopt;
    // Both parts are kept in the form the helpers return, so the duplicate check in takeBranches
    // compares normalized branches and not the text as typed.
    const char view = agent::viewLetter(text[0]);
    const auto page = agent::normalizePageName(std::string_view(text).substr(2));
    if (!view || !page)
        return std::nullopt;
    return AccountBranch{view, *page};
}

// One tab stands between the branches and the icon right: branches C:FORUMS and A:MAIN with icons
// give "C:FORUMS A:MAIN", a tab, then "icons". The list action prints this as columns, and the
// scope action looks for the tab to replace it.
std::string scopeText(const AccountScope& scope)
{
    std::string text;
    for (const AccountBranch& b : scope.branches)
        text += (text.empty() ? "" : " ") + std::string(1, b.view) + ":" + b.page;
    return (text.empty() ? std::string("whole tree") : text) + (scope.icons ? "\ticons" : "\tno icons");
}

// A branch whose page is not there yet holds nothing until it is made.
void warnOfMissingPages(const AccountStore& store, const AccountScope& scope)
{
    // Only a warning: the scope is already stored when this runs, and the exit status stays 0.
    for (const AccountBranch& b : scope.branches) {
        if (!store.pageExists(b))
            std::cerr << "treewright-host user: warning: there is no page " << b.view << ':' << b.page
                      << " (yet): the branch holds nothing until it is made\n";
    }
}

// Takes the repeatable "--branch V:PAGE" out of args.
bool takeBranches(std::vector<std::string>& args, std::vector<AccountBranch>& branches, std::string& error)
{
    // VerbOptions keeps one value per option name, so a second --branch would overwrite the first;
    // that is why they are taken out before parseVerbOptions runs. The other arguments keep their
    // order: "--branch C:FORUMS BOB" leaves "BOB".
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--branch") {
            rest.push_back(args[i]);
            continue;
        }
        if (i + 1 == args.size()) {
            error = "--branch needs V:PAGE";
            return false;
        }
        // The increment consumes the value, so the loop does not meet it again and args[i] in the
        // message below is the refused text. In "--branch --icons" the value is "--icons", which
        // parseBranch refuses because its second character is no colon.
        const auto branch = parseBranch(args[++i]);
        if (!branch) {
            error = "--branch is a view (A or C), a colon and a page name: C:FORUMS, not " + args[i];
            return false;
        }
        // A branch given twice is kept once, at its first place.
        if (std::find(branches.begin(), branches.end(), *branch) == branches.end())
            branches.push_back(*branch);
    }
    // args changes only on success; after an error it is as it was, though branches may already
    // hold the values read before the bad one.
    args = std::move(rest);
    return true;
}

} // namespace

bool parseHashCost(const std::string& text, HashCost& cost)
{
    // An empty text is what VerbOptions::value gives for an option left out, so it selects the
    // default. On an unknown text, cost is left untouched.
    if (text.empty() || text == "interactive")
        cost = HashCost::Interactive;
    else if (text == "minimum")
        cost = HashCost::Minimum;
    else
        return false;
    return true;
}

int addAccount(const std::string& databasePath, const std::string& name, HashCost cost)
{
    // The default scope makes the full form skip setScope, so the account keeps the scope that the
    // store's add gave it.
    return addAccount(databasePath, name, cost, AccountScope{});
}

int addAccount(const std::string& databasePath, const std::string& name, HashCost cost, const AccountScope& scope)
{
    if (!isValidAccountName(name))
        return usageError("user", "account names are 1 to 32 of A-Z a-z 0-9 . _ -");
    try {
        AccountStore store(databasePath);
        // Looked up before the prompt, so that nobody types a password for a name already taken.
        // The result of add is tested as well, because another process may take the name while the
        // prompt waits.
        if (store.hashOf(name))
            return fail("there is already an account " + name);
        std::string error;
        const auto hash = askHash(cost, error);
        if (!hash)
            return fail(error);
        if (!store.add(name, *hash))
            return fail("there is already an account " + name);
        if (scope != AccountScope{}) {
            store.setScope(name, scope);
            warnOfMissingPages(store, scope);
        }
    } catch (const AccountError& e) {
        return fail(e.message);
    }
    std::cerr << "Account " << name << " added.\n";
    return 0;
}

int runUser(const std::vector<std::string>& args)
{
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << Help;
        // The same text serves both cases, but a call without arguments is an incomplete command
        // and gives 2, while help that was asked for gives 0.
        return args.empty() ? 2 : 0;
    }
    const std::string action = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    std::vector<AccountBranch> branches;
    std::string branchError;
    if (!takeBranches(rest, branches, branchError))
        return usageError("user", branchError);
    // At most one positional argument is let through, the NAME; a second one becomes an
    // "unexpected argument" error.
    const VerbOptions o = parseVerbOptions(rest, {"--db", "--hash-cost"}, {"--whole-tree", "--icons", "--no-icons"}, 1);
    if (const auto status = settledByOptions(o, "user", Help))
        return *status;
    const bool scopes = action == "add" || action == "scope";
    if (!scopes && (!branches.empty() || o.has("--whole-tree") || o.has("--icons") || o.has("--no-icons")))
        return usageError("user", "--branch, --whole-tree, --icons and --no-icons go with add and scope");
    if (o.has("--icons") && o.has("--no-icons"))
        return usageError("user", "give --icons or --no-icons, not both");
    if (o.has("--whole-tree") && (!branches.empty() || action == "add"))
        return usageError("user", action == "add" ? "a new account is whole-tree unless given --branch"
                                                  : "give --branch or --whole-tree, not both");
    const std::string db = o.value("--db");
    // A missing file is not refused here; it goes on to the AccountStore constructor.
    if (const auto refused = refusedAsNoMenuDatabase(db, "user"))
        return *refused;
    HashCost cost{};
    if (!parseHashCost(o.value("--hash-cost"), cost))
        return usageError("user", "--hash-cost is interactive or minimum");
    const bool needsName = action != "list";
    // positional holds 0 or 1 entries here, so one comparison covers both mistakes: add without a
    // name is true != false, list with a name is false != true. An unknown action counts as
    // needing a name, so without one it is told about NAME first.
    if (needsName != (o.positional.size() == 1))
        return usageError("user", needsName ? "give the account NAME" : "list takes no NAME");
    const std::string name = needsName ? o.positional[0] : std::string();
    warnIfReadableByOthers(db, "user");

    if (action == "add") {
        AccountScope scope;
        scope.branches = branches;
        // The default depends on the kind of account: "--branch C:FORUMS" alone gives false and
        // needs --icons, while no branch at all gives true unless --no-icons is there.
        scope.icons = branches.empty() ? !o.has("--no-icons") : o.has("--icons");
        return addAccount(db, name, cost, scope);
    }
    try {
        if (action == "list") {
            const AccountStore store(db, AccountStore::ReadOnly{});
            // An account for which scopeOf gives nothing is listed with the default scope instead
            // of ending the list.
            for (const std::string& n : store.names())
                std::cout << n << '\t' << scopeText(store.scopeOf(n).value_or(AccountScope{})) << '\n';
            return 0;
        }
        AccountStore store(db);
        if (action == "scope") {
            // The stored scope is the starting point, so that a change of only the icon right
            // keeps the branches.
            auto scope = store.scopeOf(name);
            if (!scope)
                return fail("there is no account " + name);
            if (branches.empty() && !o.has("--whole-tree") && !o.has("--icons") && !o.has("--no-icons"))
                return usageError("user", "give --branch, --whole-tree, --icons or --no-icons");
            // The given branches replace the stored ones and are not added to them. With
            // --whole-tree the list is empty, as the two were refused together above, so the
            // assignment clears the scope.
            if (!branches.empty() || o.has("--whole-tree")) {
                scope->branches = branches;
                // A change of scope sets the icon right afresh: told, or as its kind of account has it.
                scope->icons = branches.empty() ? !o.has("--no-icons") : o.has("--icons");
            } else {
                // Exactly one icon flag is present here: both together and neither were refused
                // above. No --icons therefore means --no-icons.
                scope->icons = o.has("--icons");
            }
            store.setScope(name, *scope);
            warnOfMissingPages(store, *scope);
            std::string text = scopeText(*scope);
            // scopeText puts a tab into every result, so find has a hit; without one, replace
            // would throw std::out_of_range. "C:FORUMS", tab, "no icons" becomes "C:FORUMS; no
            // icons".
            text.replace(text.find('\t'), 1, "; ");
            std::cerr << "Scope of " << name << ": " << text << ".\n";
            return 0;
        }
        if (action == "remove") {
            if (!store.remove(name))
                return fail("there is no account " + name);
            std::cerr << "Account " << name << " removed.\n";
            return 0;
        }
        if (action == "passwd") {
            // Checked before askHash, so that an unknown name fails without a password prompt.
            if (!store.hashOf(name))
                return fail("there is no account " + name);
            std::string error;
            const auto hash = askHash(cost, error);
            if (!hash)
                return fail(error);
            store.setHash(name, *hash);
            std::cerr << "Password of " << name << " changed.\n";
            return 0;
        }
    } catch (const AccountError& e) {
        return fail(e.message);
    }
    // Each known action has returned by now, so only an unknown one gets here.
    return usageError("user", "unknown action " + action + " (add, passwd, scope, remove, list)");
}
