// Folder, file and table names of the schedule store.
#pragma once

inline constexpr char SCHEDULE_DB_FOLDER_NAME[] = "scheduleInfo";
inline constexpr char SCHEDULE_DB_FILE_NAME[] = "schedule";
inline constexpr char SCHEDULE_FILEDATA_DB_FILE_NAME[] = "schedulefile";

inline constexpr char SCHEDULE_MAIN_TABLE_NAME[] = "schedule_main_table";
inline constexpr char SCHEDULE_DAILY_TABLE_NAME[] = "schedule_daily_table";
inline constexpr char SCHEDULE_WEEKDAY_TABLE_NAME[] = "schedule_weekday_table";
inline constexpr char SCHEDULE_HOUR_TABLE_NAME[] = "schedule_hour_table";
inline constexpr char SCHEDULE_MINUTE_TABLE_NAME[] = "schedule_minute_table";
inline constexpr char SCHEDULE_MONTHLY_TABLE_NAME[] = "schedule_monthly_table";
inline constexpr char SCHEDULE_REALTIME_TABLE_NAME[] = "schedule_realtime_table";
inline constexpr char SCHEDULE_FILEDATA_TABLE_NAME[] = "file_table";
