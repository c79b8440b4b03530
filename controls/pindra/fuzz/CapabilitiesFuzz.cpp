// Any bytes as a capabilities reply: the control either refuses it with an
// empty catalogue or builds one whose every node's item is in the tree and
// whose lists can be read after checking and unchecking everything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "PindraCtrl.h"
#include "WmsCapabilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray reply;
    reply.vec().assign(data, data + size);
    PrepareCapabilitiesText(reply);
    CPindraCtrl c;
    c.BeginConnection();
    if (!c.FillFromCapabilities(reply)) {
        if (!c.Nodes().empty() || c.Tree().GetCount() != 0) std::abort();
        return 0;
    }
    c.EndConnection(1);
    int items = 0;
    for (CatalogNode* n : c.Nodes()) {
        if (n->item && c.NodeOf(n->item) != n) std::abort();
        items += n->item ? 1 : 0;
    }
    if (items > c.Tree().GetCount()) std::abort();
    c.SelectAll();
    c.GetVisibleLayers();
    c.ExpandNone();
    c.ExpandAll();
    c.SelectNone();
    if (!c.GetVisibleLayers().IsEmpty()) std::abort();
    return 0;
}
