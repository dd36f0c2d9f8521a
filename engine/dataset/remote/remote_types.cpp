// Conversions of the remote-session types to and from the engine's forms.
#include "engine/dataset/remote/remote_types.h"

namespace vorkeltb {

// Translates between the component's value types and the engine's: records are flattened into byte
// images, rights sets become bit masks and back, and event settings are copied field by field with
// their texts and day numbers adjusted. The functions share no state and return fresh values.
// Opposite conversions have to be changed together, or settings and rights read from the server
// would no longer survive being written back.
TTraceRecord TraceRecordOf(const vorkelen::TVORKELTraceRecord& Record) {
    TTraceRecord trace;
    Record.WriteImage(trace.Image.data());
    return trace;
}

TLogRecord LogRecordOf(const vorkelen::TVORKELLogRecord& Record) {
    TLogRecord log;
    Record.WriteImage(log.Image.data());
    return log;
}

int32_t DatabaseRightsToWord(const TDatabaseRights& Rights) {
    int32_t word = 0;
    // The enumerator's value is the bit number: drRead (0) and drDelete (3) give 1 | 8 = 9, and an
    // empty set gives 0.
    for (TDatabaseRight right : Rights) word |= 1 << static_cast<int>(right);
    return word;
}

TDatabaseRights WordToDatabaseRights(int32_t Word) {
    TDatabaseRights rights;
    // Bits above drRestore (10) are dropped: 2049, bits 0 and 11, yields just drRead. A right
    // added after drRestore needs this bound moved.
    for (int bit = drRead; bit <= drRestore; ++bit)
        if ((Word & (1 << bit)) != 0) rights.insert(static_cast<TDatabaseRight>(bit));
    return rights;
}

int32_t ProcedureRightsToByte(const TProcedureRights& Rights) { return Rights.count(prExecute) != 0 ? 1 : 0; }

TProcedureRights ByteToProcedureRights(int32_t Byte) {
    TProcedureRights rights;
    if ((Byte & 1) != 0) rights.insert(prExecute);
    return rights;
}

vorkelen::TVORKELServerEventSettings EventSettingsToEngine(const TEventSettings& Settings) {
    vorkelen::TVORKELServerEventSettings engine;
    engine.EventDescription = platform::UnicodeToAnsi(Settings.EventDescription);
    engine.EventRunType = Settings.EventRunType;
    engine.EventStartDate = Settings.EventStartDate;
    engine.EventEndDate = Settings.EventEndDate;
    engine.EventStartTime = Settings.EventStartTime;
    engine.EventEndTime = Settings.EventEndTime;
    engine.EventInterval = Settings.EventInterval;
    for (std::size_t day = 0; day < engine.EventDays.size(); ++day) engine.EventDays[day] = Settings.EventDays[day];
    engine.EventDayOfWeek = static_cast<uint8_t>(Settings.EventDayOfWeek + 1);
    // The shift also covers the entries past md31st: md31st (30) goes out as 31, mdLastDayOfWeek
    // (35) as 36.
    engine.EventDayOfMonth = static_cast<uint8_t>(Settings.EventDayOfMonth + 1);
    engine.EventMonths = Settings.EventMonths;
    return engine;
}

TEventSettings EventSettingsFromEngine(const vorkelen::TVORKELServerEventSettings& Settings) {
    TEventSettings component;
    component.EventDescription = platform::AnsiToUnicode(Settings.EventDescription);
    component.EventRunType = static_cast<TEventRunType>(Settings.EventRunType);
    component.EventStartDate = Settings.EventStartDate;
    component.EventEndDate = Settings.EventEndDate;
    component.EventStartTime = Settings.EventStartTime;
    component.EventEndTime = Settings.EventEndTime;
    component.EventInterval = Settings.EventInterval;
    for (std::size_t day = 0; day < Settings.EventDays.size(); ++day) component.EventDays[day] = Settings.EventDays[day];
    // A 0 would become 255 after the subtraction and the cast to a byte, so it is read as
    // wdSunday; writing those settings back then sends 1.
    component.EventDayOfWeek = static_cast<TEventDayOfWeek>(Settings.EventDayOfWeek > 0 ? Settings.EventDayOfWeek - 1 : 0);
    component.EventDayOfMonth =
        static_cast<TEventDayOfMonth>(Settings.EventDayOfMonth > 0 ? Settings.EventDayOfMonth - 1 : 0);
    component.EventMonths = Settings.EventMonths;
    return component;
}

}  // namespace vorkeltb
