/*
 * Turns requirement text into an immutable tree and tests signing facts against it. Parsing bounds
 * the length, cuts the text into tokens closed by an end marker, then runs a recursive-descent
 * parser that goes from the loosest operator to the tightest. A null node or an empty optional
 * means malformed text and is passed straight up, so no partial tree gets out. Evaluation later
 * walks the finished tree and changes nothing.
 */
#include "platform/signing/CodeRequirement.h"

#include <variant>
#include <vector>

namespace {

// Hostile texts must not exhaust the stack or the parser's time.
constexpr int maximumDepth = 100;
constexpr qsizetype maximumLength = 64 * 1024;
// A chain such as a or b or c grows a left-leaning tree in a loop that maximumDepth does not
// count, yet evaluate recurses once per link. This limit bounds that recursion: the shortest link,
// identifier x or, takes three tokens, so a chain stays below about 1400 links.
constexpr size_t maximumTokens = 4096;

enum class TokenKind { word, string, open, close, openBracket, closeBracket, bang, equals, end };

struct Token {
    TokenKind kind;
    // Filled for words and strings; empty for the other kinds.
    QString text;
};

// ASCII only, so outside quotes a letter of another script makes tokenize fail. Dot, minus and
// plus belong to words, which makes -1 and field.1.2.3 single tokens.
bool isWordCharacter(QChar c)
{
    return (c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'-' || c == u'+'));
}

std::optional<std::vector<Token>> tokenize(const QString &text)
{
    std::vector<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'(') {
            tokens.push_back({TokenKind::open, {}}), ++i;
        } else if (c == u')') {
            tokens.push_back({TokenKind::close, {}}), ++i;
        } else if (c == u'[') {
            tokens.push_back({TokenKind::openBracket, {}}), ++i;
        } else if (c == u']') {
            tokens.push_back({TokenKind::closeBracket, {}}), ++i;
        } else if (c == u'!') {
            tokens.push_back({TokenKind::bang, {}}), ++i;
        } else if (c == u'=') {
            tokens.push_back({TokenKind::equals, {}}), ++i;
        } else if (c == u'"') {
            QString value;
            ++i;
            bool closed = false;
            while (i < n) {
                QChar d = text[i++];
                if (d == u'"') {
                    closed = true;
                    break;
                }
                // A backslash makes the next character literal, whatever it is: \" gives a quote
                // and \n gives the letter n. At the very end of the text it has nothing to escape
                // and fails.
                if (d == u'\\') {
                    if (i >= n)
                        return std::nullopt;
                    d = text[i++];
                }
                value.append(d);
            }
            if (!closed)
                return std::nullopt;
            // Quoted text gets its own kind, which takeWord never matches, so a keyword in quotes
            // is a plain value.
            tokens.push_back({TokenKind::string, value});
        } else if (isWordCharacter(c)) {
            const qsizetype start = i;
            while (i < n && isWordCharacter(text[i]))
                ++i;
            tokens.push_back({TokenKind::word, text.mid(start, i - start)});
        } else {
            return std::nullopt;
        }
    }
    if (tokens.size() > maximumTokens)
        return std::nullopt;
    // peek reads without a bounds check, so the list must end with this marker. Empty text yields
    // the marker alone and then fails in parseUnary.
    tokens.push_back({TokenKind::end, {}});
    return tokens;
}

} // namespace

// Nodes are const and held by shared_ptr, so copies of a CodeRequirement share one tree. The
// parser builds Not and Binary from non-null operands only, and evaluate dereferences them without
// a check.
struct CodeRequirement::Node {
    struct Anchor {};
    struct Identifier {
        QString value;
    };
    struct Certificate {
        int index; // from the leaf when >= 0, from the anchor when < 0
        bool isField; // field.OID, else subject.KEY
        QString key;
        std::optional<QString> equals; // absent: "exists"
    };
    struct Not {
        std::shared_ptr<const Node> operand;
    };
    struct Binary {
        bool isAnd;
        std::shared_ptr<const Node> left, right;
    };
    std::variant<Anchor, Identifier, Certificate, Not, Binary> value;
};

namespace {

using Node = CodeRequirement::Node;
using NodePtr = std::shared_ptr<const Node>;

// Good for one parse: m_position only moves forward and no rule backs up, so a rule that fails
// halfway ends the whole parse.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    NodePtr parseAll()
    {
        NodePtr node = parseOr(0);
        // Leftover tokens are a failure: in identifier a identifier b the first pair parses, but a
        // word then stands where the end should be.
        if (!node || peek().kind != TokenKind::end)
            return nullptr;
        return node;
    }

private:
    const Token &peek() const { return m_tokens[m_position]; }
    // Stays on the end marker instead of stepping past it, so a rule that wants more tokens than
    // there are gets the marker again and fails its kind check.
    Token take() { return m_tokens[m_position < m_tokens.size() - 1 ? m_position++ : m_position]; }
    bool takeWord(const char *word)
    {
        if (peek().kind == TokenKind::word && peek().text == QLatin1String(word)) {
            ++m_position;
            return true;
        }
        return false;
    }

    // Each operand is a complete "and" chain, which gives "and" its tighter binding: a or b and c
    // becomes or(a, and(b, c)).
    NodePtr parseOr(int depth)
    {
        if (depth > maximumDepth)
            return nullptr;
        NodePtr left = parseAnd(depth + 1);
        while (left && takeWord("or")) {
            NodePtr right = parseAnd(depth + 1);
            if (!right)
                return nullptr;
            left = std::make_shared<Node>(Node{Node::Binary{false, left, right}});
        }
        return left;
    }

    NodePtr parseAnd(int depth)
    {
        // No depth test is needed in this function, since parseUnary makes it at once with the
        // increased depth.
        NodePtr left = parseUnary(depth + 1);
        while (left && takeWord("and")) {
            NodePtr right = parseUnary(depth + 1);
            if (!right)
                return nullptr;
            left = std::make_shared<Node>(Node{Node::Binary{true, left, right}});
        }
        return left;
    }

    NodePtr parseUnary(int depth)
    {
        // A parenthesis costs three levels, one each in parseOr, parseAnd and parseUnary, and a !
        // costs one. With the limit of 100, 32 nested parentheses pass, the innermost call running
        // at 3 * 32 + 2 = 98, and 33 fail at 101.
        if (depth > maximumDepth)
            return nullptr;
        if (peek().kind == TokenKind::bang) {
            take();
            // The operand is a single unary term, so !a and b means and(not(a), b).
            NodePtr operand = parseUnary(depth + 1);
            if (!operand)
                return nullptr;
            return std::make_shared<Node>(Node{Node::Not{operand}});
        }
        if (peek().kind == TokenKind::open) {
            take();
            NodePtr inner = parseOr(depth + 1);
            if (!inner || take().kind != TokenKind::close)
                return nullptr;
            return inner;
        }
        if (takeWord("anchor")) {
            if (takeWord("apple") && takeWord("generic"))
                return std::make_shared<Node>(Node{Node::Anchor{}});
            return nullptr;
        }
        if (takeWord("identifier")) {
            if (peek().kind == TokenKind::equals)
                take();
            Token value = take();
            if (value.kind != TokenKind::string && value.kind != TokenKind::word)
                return nullptr;
            return std::make_shared<Node>(Node{Node::Identifier{value.text}});
        }
        if (takeWord("certificate") || takeWord("cert"))
            return parseCertificate();
        return nullptr;
    }

    NodePtr parseCertificate()
    {
        Token slot = take();
        if (slot.kind != TokenKind::word)
            return nullptr;
        int index = 0;
        if (slot.text == QLatin1String("leaf")) {
            index = 0;
        } else if (slot.text == QLatin1String("root") || slot.text == QLatin1String("anchor")) {
            index = -1;
        } else {
            bool ok = false;
            index = slot.text.toInt(&ok);
            // toInt accepts a leading plus, which the language does not, so +1 is refused by hand.
            if (!ok || slot.text.startsWith(u'+'))
                return nullptr;
        }
        if (take().kind != TokenKind::openBracket)
            return nullptr;
        Token key = take();
        if (key.kind != TokenKind::word || take().kind != TokenKind::closeBracket)
            return nullptr;
        Node::Certificate certificate{index, false, {}, std::nullopt};
        // The offsets 6 and 8 below are the prefix lengths: field.1.2.3 leaves the key 1.2.3, and
        // a bare field. leaves an empty key, which is refused.
        if (key.text.startsWith(QLatin1String("field."))) {
            certificate.isField = true;
            certificate.key = key.text.mid(6);
        } else if (key.text.startsWith(QLatin1String("subject."))) {
            certificate.key = key.text.mid(8);
        } else {
            return nullptr;
        }
        if (certificate.key.isEmpty())
            return nullptr;
        if (takeWord("exists"))
            return std::make_shared<Node>(Node{certificate});
        // A field can only be tested with exists, because the facts keep the OIDs of extensions
        // but not their values.
        if (certificate.isField || take().kind != TokenKind::equals)
            return nullptr;
        Token value = take();
        if (value.kind != TokenKind::string && value.kind != TokenKind::word)
            return nullptr;
        certificate.equals = value.text;
        return std::make_shared<Node>(Node{certificate});
    }

    std::vector<Token> m_tokens;
    size_t m_position = 0;
};

const CertificateFacts *certificateAt(const SigningFacts &facts, int index)
{
    const qsizetype count = facts.chain.size();
    // In a chain of 3, index -1 gives 3 - 1 = 2, the last certificate, while 3 and -4 fall outside
    // and give null.
    const qsizetype position = index >= 0 ? index : count + index;
    if (position < 0 || position >= count)
        return nullptr;
    return &facts.chain[position];
}

bool evaluate(const Node &node, const SigningFacts &facts)
{
    return std::visit(
        [&](const auto &value) -> bool {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Node::Anchor>) {
                return facts.anchored;
            } else if constexpr (std::is_same_v<T, Node::Identifier>) {
                return facts.identifier == value.value;
            } else if constexpr (std::is_same_v<T, Node::Certificate>) {
                const CertificateFacts *certificate = certificateAt(facts, value.index);
                // A position the chain does not have makes the test false, and therefore true
                // under a !.
                if (!certificate)
                    return false;
                if (value.isField)
                    return certificate->extensions.contains(value.key);
                // A subject may hold several entries under one key, such as two OU values; one
                // exact match is enough.
                const QList<QString> entries = certificate->subject.values(value.key);
                if (!value.equals)
                    return !entries.isEmpty();
                return entries.contains(*value.equals);
            } else if constexpr (std::is_same_v<T, Node::Not>) {
                return !evaluate(*value.operand, facts);
            } else {
                if (value.isAnd)
                    return evaluate(*value.left, facts) && evaluate(*value.right, facts);
                return evaluate(*value.left, facts) || evaluate(*value.right, facts);
            }
        },
        node.value);
}

} // namespace

std::optional<CodeRequirement> CodeRequirement::parse(const QString &text)
{
    if (text.size() > maximumLength)
        return std::nullopt;
    auto tokens = tokenize(text);
    if (!tokens)
        return std::nullopt;
    NodePtr root = Parser(std::move(*tokens)).parseAll();
    // Refusing a null root here is what lets isSatisfiedBy dereference m_root unchecked.
    if (!root)
        return std::nullopt;
    return CodeRequirement(std::move(root));
}

bool CodeRequirement::isSatisfiedBy(const SigningFacts &facts) const
{
    return evaluate(*m_root, facts);
}
