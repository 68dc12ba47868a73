#pragma once

#include <QStringList>

namespace SystemLanguages {

// The user's preferred interface languages, most preferred first, as BCP 47
// tags ("fr-CA", "pt-BR"); read from the locale environment.
QStringList preferred();

} // namespace SystemLanguages
