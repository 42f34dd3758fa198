// The plug-in's creation function: every format wrapper asks it for the processor of a new
// instance.

#include "KorvendGlue.h"
#include "MessageThreadSlack.h"
#include "Processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    hv::easePluginMessageThread();
    return new hv::Processor<KorvendGlue>();
}
