"""Software data types: their ids, and the value type a read returns for each."""
from . import pvalue as pv

NAMES = {
    0: "VOID", 1: "BOOL", 2: "BYTE", 3: "CHAR", 4: "WORD", 5: "INT", 6: "DWORD", 7: "DINT",
    8: "REAL", 9: "DATE", 10: "TIME_OF_DAY", 11: "TIME", 12: "S5TIME", 13: "S5COUNT",
    14: "DATE_AND_TIME", 15: "INTERNET_TIME", 16: "ARRAY", 17: "STRUCT", 18: "END_STRUCT",
    19: "STRING", 20: "POINTER", 21: "MULTI_FB", 22: "ANY", 23: "BLOCK_FB", 24: "BLOCK_FC",
    25: "BLOCK_DB", 26: "BLOCK_SDB", 27: "MULTI_SFB", 28: "COUNTER", 29: "TIMER",
    30: "IEC_COUNTER", 31: "IEC_TIMER", 32: "BLOCK_SFB", 33: "BLOCK_SFC", 34: "BLOCK_CB",
    35: "BLOCK_SCB", 36: "BLOCK_OB", 37: "BLOCK_UDT", 38: "OFFSET", 39: "BLOCK_SDT",
    40: "BBOOL", 41: "BLOCK_EXT", 48: "LREAL", 49: "ULINT", 50: "LINT", 51: "LWORD",
    52: "USINT", 53: "UINT", 54: "UDINT", 55: "SINT", 56: "BCD8", 57: "BCD16", 58: "BCD32",
    59: "BCD64", 60: "AREF", 61: "WCHAR", 62: "WSTRING", 63: "VARIANT", 64: "LTIME",
    65: "LTOD", 66: "LDT", 67: "DTL", 68: "IEC_LTIMER", 69: "IEC_SCOUNTER", 70: "IEC_DCOUNTER",
    71: "IEC_LCOUNTER", 72: "IEC_UCOUNTER", 73: "IEC_USCOUNTER", 74: "IEC_UDCOUNTER",
    75: "IEC_ULCOUNTER", 96: "REMOTE", 97: "ERROR_STRUCT", 98: "NREF", 99: "VREF",
    100: "FBT_REF", 101: "CREF", 102: "VA_REF", 128: "AOM_IDENT", 129: "EVENT_ANY",
    130: "EVENT_ATT", 131: "EVENT_HW_INT", 132: "FOLDER", 133: "AOM_AID", 134: "AOM_LINK",
    144: "HW_ANY", 145: "HW_IO_SYSTEM", 146: "HW_DP_MASTER", 147: "HW_DEVICE",
    148: "HW_DP_SLAVE", 149: "HW_IO", 150: "HW_MODULE", 151: "HW_SUB_MODULE", 152: "HW_HSC",
    153: "HW_PWM", 154: "HW_PTO", 155: "HW_INTERFACE", 156: "HW_IE_PORT", 160: "OB_ANY",
    161: "OB_DELAY", 162: "OB_TOD", 163: "OB_CYCLIC", 164: "OB_ATT", 168: "CONN_ANY",
    169: "CONN_PRG", 170: "CONN_OUC", 171: "CONN_RID", 172: "HW_NR", 173: "PORT", 174: "RTM",
    175: "PIP", 176: "C_ALARM", 177: "C_ALARMS", 178: "C_ALARM8", 179: "C_ALARM8P",
    180: "C_ALARM_T", 181: "CAR_SEND", 182: "C_NOTIFY", 183: "C_NOTIFY8P", 192: "OB_P_CYCLE",
    193: "OB_HW_INT", 194: "OB_COMM", 195: "OB_DIAG", 196: "OB_TIME_ERROR", 197: "OB_STARTUP",
    200: "OPC_UA_LOC_TXT_ENC_M", 201: "OPC_UA_STR_ACT_LEN", 208: "DB_ANY", 209: "DB_WWW",
    210: "DB_DYN", 253: "PARA", 254: "LABEL", 255: "U_DEFINED",
}
IDS = {name: code for code, name in NAMES.items()}
ALIASES = {"TOD": 10, "DT": 14, "S5_TIME": 12}

BROWSABLE = frozenset(list(range(1, 13)) + [14, 19, 20, 22, 23, 24, 28, 29, 40]
                      + list(range(48, 56)) + [61, 62, 64, 65, 66, 67, 96, 128, 129, 130, 132,
                                               134] + list(range(144, 157))
                      + list(range(160, 165)) + list(range(168, 172)) + [173, 174, 175, 192, 193,
                                                                         195, 196, 197, 208, 209, 210])

STRING, WSTRING, BBOOL, DTL, CHAR, WCHAR = 19, 62, 40, 67, 3, 61

# The value type of a read, for the software data types that have a plain one.
VALUE_TYPES = {
    1: pv.BOOL, 40: pv.BOOL, 2: pv.BYTE, 3: pv.USINT, 4: pv.WORD, 5: pv.INT, 6: pv.DWORD,
    7: pv.DINT, 8: pv.REAL, 9: pv.UINT, 10: pv.UDINT, 11: pv.DINT, 12: pv.WORD,
    14: pv.TIMESTAMP, 20: pv.BLOB, 22: pv.BLOB, 23: pv.UINT, 24: pv.UINT, 28: pv.UINT,
    29: pv.UINT, 48: pv.LREAL, 49: pv.ULINT, 50: pv.LINT, 51: pv.LWORD, 52: pv.USINT,
    53: pv.UINT, 54: pv.UDINT, 55: pv.SINT, 61: pv.UINT, 62: pv.WSTRING, 64: pv.TIMESPAN,
    65: pv.ULINT, 66: pv.TIMESTAMP, 96: pv.BLOB, 128: pv.DWORD, 129: pv.DWORD, 130: pv.DWORD,
    132: pv.DWORD, 134: pv.DWORD,
}
BLOB_SIZES = {20: 6, 22: 10, 96: 16}
DTL_STRUCT_ID = 0x02000043


def value_type(sdt):
    """The PValue type a read of this software data type returns (STRING and DTL aside)."""
    if sdt in VALUE_TYPES:
        return VALUE_TYPES[sdt]
    return pv.UINT if sdt in BROWSABLE else pv.NULL


def lookup(name):
    key = name.upper()
    if key in IDS:
        return IDS[key]
    return ALIASES.get(key)
