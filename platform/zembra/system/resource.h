// Resource identifiers of veskSystem.
#pragma once

#define IDS_PROJNAME 1
// The 101 to 108 block follows the object map's order, one per class.
#define IDR_ARRAY 101
#define IDR_PROPERTYSET 102
#define IDR_UID 103
#define IDR_ENUMBSTR 104
#define IDR_BSTRINGARRAY 105
#define IDR_CANCELTRACKER 106
#define IDR_STEPPROGRESSOR 107
#define IDR_OBJECTSTREAM 108
