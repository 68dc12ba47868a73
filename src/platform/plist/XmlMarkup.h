#pragma once
// One pass over an XML document's markup before the XML reader sees it. The
// reader spends quadratic time on attributes and on the declarations of a
// document type's internal subset, and expands entities while it reads them;
// a property list needs none of these, so a document holding one is declined
// here, in time linear in its length.

#include <QStringView>

namespace XmlMarkup {

enum class Verdict {
    plain,     // only what a property list uses: for the XML reader to parse
    declined,  // an internal subset, an entity reference, an attribute but plist's version
    malformed, // markup left open, or a declaration no document may hold there
};

// Comments, CDATA sections, processing instructions and quoted literals are
// skipped whole: what they hold is no markup.
Verdict check(QStringView text);

} // namespace XmlMarkup
