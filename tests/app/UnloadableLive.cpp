// A live side that carries this build's identity and cannot be loaded: it
// calls a function nothing defines, so binding every symbol at load fails
// as it does when a system library the live side needs is missing.

extern "C" void ombrelNothingDefinesThis();

extern "C" void *ombrelMakeLive()
{
    ombrelNothingDefinesThis();
    return nullptr;
}
