#include "model/Catalogue.h"

#include <QDomDocument>
#include <QFile>

namespace {

QDomDocument parseDocument(const QByteArray &xml)
{
    QDomDocument doc;
    if (!doc.setContent(xml))
        return QDomDocument();
    return doc;
}

// Depth-first search in the file's order: an element is compared before its children.
QDomElement findFirstByText(const QDomNode &parent, const QString &text)
{
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.text() == text)
            return e;
        const QDomElement below = findFirstByText(e, text);
        if (!below.isNull())
            return below;
    }
    return QDomElement();
}

// The value of each child node's first child, by position: what a lookup answers for a match
// below `parent`. Children that are elements holding elements answer "" (their first child has
// no value), as the DOM walk does.
QStringList childValues(const QDomNode &parent)
{
    const QDomNodeList children = parent.childNodes();
    QStringList values;
    values.reserve(children.size());
    for (int i = 0; i < children.size(); ++i)
        values.append(children.at(i).firstChild().nodeValue());
    return values;
}

} // namespace

// Q_INIT_RESOURCE declares a function and may not stand inside a namespace.
static QByteArray readResource()
{
    // The resource lives in a static library: make sure its registration is linked in.
    Q_INIT_RESOURCE(catalogue);
    QFile file(QString::fromLatin1(catalogueResourcePath));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

Catalogue::Catalogue(const QByteArray &xml)
{
    const QDomDocument doc = parseDocument(xml);
    const QDomNode root = doc.firstChild();
    if (root.isNull())
        return;

    // Walk the elements below the root in the order of the reference search and remember, for
    // each complete text, the parent of the element where it was seen first; a later element
    // with the same text can never be the match.
    QList<QDomElement> stack;
    const auto pushChildren = [&stack](const QDomNode &node) {
        const qsizetype at = stack.size();
        for (QDomElement e = node.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            stack.insert(at, e);
    };
    pushChildren(root);

    QDomNode lastParent;
    int lastIndex = -1;
    while (!stack.isEmpty()) {
        const QDomElement element = stack.takeLast();
        const QString text = element.text();
        if (!m_firstMatch.contains(text)) {
            const QDomNode parent = element.parentNode();
            if (lastIndex < 0 || parent != lastParent) {
                m_parents.append(childValues(parent));
                lastParent = parent;
                lastIndex = static_cast<int>(m_parents.size() - 1);
            }
            m_firstMatch.insert(text, lastIndex);
        }
        pushChildren(element);
    }
}

const Catalogue &Catalogue::builtIn()
{
    // Initialised once, thread-safely, on first use; never written afterwards.
    static const Catalogue catalogue(readResource());
    return catalogue;
}

QString Catalogue::lookup(const QString &code, int position) const
{
    const auto it = m_firstMatch.constFind(code);
    if (it == m_firstMatch.cend())
        return QString();
    const QStringList &values = m_parents.at(*it);
    return position >= 0 && position < values.size() ? values.at(position) : QString();
}

QString Catalogue::lookupUncached(const QByteArray &xml, const QString &code, int position)
{
    // QDomNodeList::at does not guard against negative positions.
    if (position < 0)
        return QString();
    const QDomDocument doc = parseDocument(xml);
    const QDomElement match = findFirstByText(doc.firstChild(), code);
    return match.parentNode().childNodes().at(position).firstChild().nodeValue();
}

QString catalogueLookup(const QString &code, int position)
{
    return Catalogue::builtIn().lookup(code, position);
}

QString familyOf(const QString &code)
{
    return catalogueLookup(code, static_cast<int>(CatalogueColumn::Family));
}

QString groupOf(const QString &code)
{
    return catalogueLookup(code, static_cast<int>(CatalogueColumn::Group));
}

QString imageOf(const QString &code)
{
    return catalogueLookup(code, static_cast<int>(CatalogueColumn::Image));
}

QString descriptionOf(const QString &code)
{
    return catalogueLookup(code, static_cast<int>(CatalogueColumn::Description));
}

bool isPowerSupply(const QString &code)
{
    return familyOf(code) == familyOf(QStringLiteral("1100"));
}

bool isBeamline(const QString &code)
{
    return familyOf(code) == familyOf(QStringLiteral("2100"));
}

bool isCurrentTransducer(const QString &code)
{
    return familyOf(code) == familyOf(QStringLiteral("3100"));
}

bool isSerialBridgeDevice(const QString &code)
{
    return code == QLatin1String(codes::bipolarSupply) || code == QLatin1String(codes::bridgeModule);
}

bool isBridgeModule(const QString &code)
{
    return code == QLatin1String(codes::bridgeModule);
}

bool isRecoveryModePowerSupply(const QString &code)
{
    return code == QLatin1String(codes::recoveryPowerSupply);
}

bool isDcLinkPowerSupply(const QString &code)
{
    return code == QLatin1String(codes::dcLinkPowerSupply);
}

bool isFlashPowerSupply(const QString &code)
{
    return code == QLatin1String(codes::flashPowerSupply);
}

bool isRecoveryModeBeamline(const QString &code)
{
    return code == QLatin1String(codes::recoveryBeamline);
}

bool isToolsModule(const QString &code)
{
    return code == QLatin1String(codes::toolsModule);
}

bool hasBrandIcons(const QString &code)
{
    return code == QLatin1String(codes::brandedPowerSupply);
}
