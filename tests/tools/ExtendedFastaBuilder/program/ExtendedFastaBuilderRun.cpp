// The program builds an executable only; its conversion sources are compiled into the tests here.
#include "../../../../src/druv/ExtendedFastaBuilder/source/ExtendedFastaBuilderRun.cpp"
