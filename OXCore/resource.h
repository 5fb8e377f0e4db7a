// Resource identifiers of the core library.
#pragma once

// Registry scripts.
#define IDR_DATAMANAGER 500
#define IDR_OXCLASSEXTENSION 501

// Messages of the data manager; IDS_ESCAPE_HINT follows informative and start messages.
#define IDS_ESCAPE_HINT 1
#define IDS_CANCELLED 2
#define IDS_CREATE_START 4
#define IDS_NO_WORKSPACE 5
#define IDS_FINISHED 6
#define IDS_TABLE_NOT_CREATED 7
#define IDS_CREATING_CATALOG 8
#define IDS_LOADING_CATALOG 9
#define IDS_SEARCHING_FOLDER 10
#define IDS_COVERAGES_STOPPED 11
#define IDS_COMPUTING_STATISTICS 12
#define IDS_DATASET_FAILED 13
