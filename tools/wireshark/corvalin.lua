-- Wireshark dissector for Corvalin field traces (corvalin-poll --capture):
-- pcap files of link type 147 (USER0) with one record per frame on the serial
-- line, each behind a 20-byte pseudo-header. Both protocol variants, requests,
-- replies, acknowledgements and the discarded stale bytes. docs/wireshark.md
-- says how to install it and what every field means.
--
--   tshark -X lua_script:tools/wireshark/corvalin.lua -r trace.pcap -V

local corvalin = Proto("corvalin", "Corvalin serial PLC protocol")

local DIRECTIONS = { [0] = "request", [1] = "reply", [2] = "stale bytes", [3] = "session note" }
local VARIANTS = { [0] = "A", [1] = "B" }
local KINDS = { [0] = "other", [1] = "read", [2] = "status-bit read", [3] = "write", [4] = "masked bit write" }
local DATA_TYPES = { [0] = "bit", [1] = "16-bit register (D)", [2] = "32-bit integer (D)",
                     [3] = "16-bit register (W)", [4] = "32-bit integer (W)", [5] = "floating point (D)",
                     [255] = "none" }
local LISTS = { [0] = "cyclic", [1] = "write", [2] = "one-shot", [255] = "none" }
local COMMANDS = {
    [0xB004] = "read one D word", [0xB005] = "read two D words",
    [0xB008] = "read one W word", [0xB009] = "read two W words",
    [0x9004] = "write one D word", [0x9005] = "write two D words",
    [0x9008] = "write one W word", [0x9009] = "write two W words",
    [0x5C00] = "masked write of a status word", [0x0001] = "read of an unknown type",
}
local CHECKSUM_STATUS = { [0] = "bad", [1] = "good", [2] = "not verified" }
local STATUS_WORDS = { [0x7095] = "status word S", [0x7098] = "status group 2 (bit 2)",
                       [0x709A] = "status group 3 (bit 12)", [0x709C] = "status group 4 (bit 16)",
                       [0x709E] = "status group 5 (bit 24)" }

local function result_text(code)
    if code < 0 then return "none" end
    if code == 0 then return "repeating" end
    if code == 1 or code == 100 then return "success" end
    local link = code >= 100 and "foreign link: " or ""
    local base = code >= 100 and code - 100 or code
    if base >= 11 and base <= 22 then return link .. "reply failed validation" end
    if base >= 41 and base <= 52 then return link .. "no reply" end
    if base >= 71 and base <= 82 then return link .. "wrong reply length" end
    return "unknown"
end

local f = {
    -- pseudo-header
    version = ProtoField.uint8("corvalin.version", "Pseudo-header version"),
    hdr_len = ProtoField.uint8("corvalin.hdr_len", "Pseudo-header length"),
    direction = ProtoField.uint8("corvalin.direction", "Direction", base.DEC, DIRECTIONS),
    variant = ProtoField.uint8("corvalin.variant", "Protocol variant", base.DEC, VARIANTS),
    kind = ProtoField.uint8("corvalin.kind", "Frame kind", base.DEC, KINDS),
    data_type = ProtoField.uint8("corvalin.data_type", "Data type", base.DEC, DATA_TYPES),
    list_kind = ProtoField.uint8("corvalin.list_kind", "List", base.DEC, LISTS),
    frame_no = ProtoField.uint8("corvalin.frame_no", "Frame of request"),
    frame_count = ProtoField.uint8("corvalin.frame_count", "Frames in request"),
    retry = ProtoField.uint8("corvalin.retry", "Repeat"),
    expected_len = ProtoField.int16("corvalin.expected_len", "Expected reply length"),
    result = ProtoField.int16("corvalin.result", "Driver result code"),
    result_text = ProtoField.string("corvalin.result_text", "Result"),
    flags = ProtoField.uint16("corvalin.flags", "Flags", base.HEX),
    flag_short = ProtoField.bool("corvalin.flags.short", "Reply shorter than expected", 16, nil, 0x0001),
    flag_not_sent = ProtoField.bool("corvalin.flags.not_sent", "Not sent: the line failed first", 16, nil, 0x0002),
    exchange = ProtoField.uint32("corvalin.exchange", "Exchange"),
    note = ProtoField.string("corvalin.note", "Session note"),
    -- frames
    payload = ProtoField.bytes("corvalin.payload", "Frame bytes"),
    length_byte = ProtoField.uint8("corvalin.length_byte", "Length byte"),
    station = ProtoField.uint8("corvalin.station", "Station"),
    station_field = ProtoField.uint16("corvalin.station_field", "Station field", base.HEX),
    station_check = ProtoField.uint16("corvalin.station_check", "Station field + 1", base.HEX),
    command = ProtoField.uint16("corvalin.command", "Command", base.HEX, COMMANDS),
    address = ProtoField.uint32("corvalin.address", "Address", base.HEX),
    count = ProtoField.uint16("corvalin.count", "Count"),
    owner_kind = ProtoField.uint8("corvalin.owner_kind", "Owner kind"),
    is_write = ProtoField.uint8("corvalin.is_write", "Is write"),
    link_id = ProtoField.uint8("corvalin.link_id", "Link id"),
    type_b = ProtoField.uint16("corvalin.type", "Data type", base.DEC, DATA_TYPES),
    aux1 = ProtoField.int32("corvalin.aux1", "Aux 1"),
    aux2 = ProtoField.int32("corvalin.aux2", "Aux 2"),
    target_word = ProtoField.uint16("corvalin.target_word", "Target word", base.HEX),
    and_mask = ProtoField.uint16("corvalin.and_mask", "AND mask", base.HEX),
    or_mask = ProtoField.uint16("corvalin.or_mask", "OR mask", base.HEX),
    word = ProtoField.uint16("corvalin.word", "Word", base.HEX),
    value = ProtoField.int32("corvalin.value", "Value"),
    float = ProtoField.double("corvalin.float", "Value"),
    fraction = ProtoField.uint16("corvalin.fraction", "Digits after the point (F)"),
    integer = ProtoField.uint16("corvalin.integer", "Integer part (I)"),
    value_bytes = ProtoField.bytes("corvalin.value_bytes", "Value bytes (cache order)"),
    reply_header = ProtoField.bytes("corvalin.reply_header", "Reply header (not checked by the driver)"),
    data = ProtoField.bytes("corvalin.data", "Data"),
    bits = ProtoField.string("corvalin.bits", "Status bits"),
    ack = ProtoField.uint8("corvalin.ack", "Acknowledgement", base.HEX),
    echo = ProtoField.bytes("corvalin.echo", "Request bytes 1 to 6 echoed"),
    checksum = ProtoField.uint8("corvalin.checksum", "Checksum", base.HEX),
    checksum_calc = ProtoField.uint8("corvalin.checksum.calculated", "Calculated checksum", base.HEX),
    checksum_status = ProtoField.uint8("corvalin.checksum.status", "Checksum status", base.DEC, CHECKSUM_STATUS),
    stale = ProtoField.bytes("corvalin.stale", "Discarded bytes"),
    -- pairing
    response_in = ProtoField.framenum("corvalin.response_in", "Reply in", base.NONE, frametype and frametype.RESPONSE),
    request_in = ProtoField.framenum("corvalin.request_in", "Request in", base.NONE, frametype and frametype.REQUEST),
    time = ProtoField.relative_time("corvalin.time", "Reply time"),
    decoded = ProtoField.uint8("corvalin.decoded", "Decoded"),
}
local field_list = {}
for _, v in pairs(f) do field_list[#field_list + 1] = v end
corvalin.fields = field_list

local e = {
    bad_checksum = ProtoExpert.new("corvalin.checksum.bad", "Bad checksum", expert.group.CHECKSUM, expert.severity.ERROR),
    no_reply = ProtoExpert.new("corvalin.no_reply", "No reply", expert.group.RESPONSE_CODE, expert.severity.WARN),
    bad_length = ProtoExpert.new("corvalin.bad_length", "Reply length differs from the expected length",
                                 expert.group.PROTOCOL, expert.severity.WARN),
    bad_ack = ProtoExpert.new("corvalin.bad_ack", "Not the acknowledgement", expert.group.RESPONSE_CODE,
                              expert.severity.WARN),
    stale = ProtoExpert.new("corvalin.stale_bytes", "Bytes discarded so as not to pass for a reply",
                            expert.group.SEQUENCE, expert.severity.NOTE),
    failed = ProtoExpert.new("corvalin.failed", "The driver gave the request up", expert.group.RESPONSE_CODE,
                             expert.severity.WARN),
    short_frame = ProtoExpert.new("corvalin.short", "Frame too short", expert.group.MALFORMED, expert.severity.ERROR),
    not_sent = ProtoExpert.new("corvalin.not_sent", "The frame never went out: the line failed first",
                               expert.group.SEQUENCE, expert.severity.WARN),
}
corvalin.experts = { e.bad_checksum, e.no_reply, e.bad_length, e.bad_ack, e.stale, e.failed, e.short_frame,
                     e.not_sent }

-- A frame's time in whole microseconds, as the capture holds it: pinfo.abs_ts
-- is a floating-point number of seconds since 1970, off by a fraction of a
-- microsecond, and the difference of two of them showed that error.
local function micros(pinfo)
    return math.floor(pinfo.abs_ts * 1e6 + 0.5)
end

-- Request and reply frame numbers and times by exchange, from the first pass.
local requests, replies = {}, {}
-- Whether stale bytes came after their exchange's request, by frame number.
local during = {}

function corvalin.init()
    requests, replies, during = {}, {}, {}
end

local function sum(tvb, from, to)   -- bytes [from, to), low 8 bits
    local s = 0
    for i = from, to - 1 do s = s + tvb(i, 1):uint() end
    return s % 256
end

local function add_checksum(tree, tvb, from, verify)
    local at = tvb:len() - 1
    local item = tree:add(f.checksum, tvb(at, 1))
    if not verify then
        tree:add(f.checksum_status, tvb(at, 1), 2):set_generated()
        return nil
    end
    local want = sum(tvb, from, at)
    local good = want == tvb(at, 1):uint()
    tree:add(f.checksum_calc, tvb(at, 1), want):set_generated()
    tree:add(f.checksum_status, tvb(at, 1), good and 1 or 0):set_generated()
    if not good then
        item:add_proto_expert_info(e.bad_checksum, string.format("Bad checksum 0x%02X, should be 0x%02X",
                                                                 tvb(at, 1):uint(), want))
    end
    return good
end

local function decimal_parts(tree, tvb, at)   -- F then I, as the driver reads them
    local fraction, integer = tvb(at, 2):uint(), tvb(at + 2, 2):uint()
    tree:add(f.fraction, tvb(at, 2))
    tree:add(f.integer, tvb(at + 2, 2))
    local value = tonumber(string.format("%d.%d", integer, fraction))
    tree:add(f.float, tvb(at, 4), value):set_generated()
    return value
end

local function words32(tree, tvb, at)   -- low word first
    local low, high = tvb(at, 2):uint(), tvb(at + 2, 2):uint()
    local v = high * 65536 + low
    if v >= 2147483648 then v = v - 4294967296 end
    tree:add(f.word, tvb(at, 2)):append_text(" (low word)")
    tree:add(f.word, tvb(at + 2, 2)):append_text(" (high word)")
    tree:add(f.value, tvb(at, 4), v):set_generated()
    return v
end

local function int16(v)
    return v >= 32768 and v - 65536 or v
end

-- Variant A request: 10 or 12 bytes.
local function request_a(tvb, tree, h)
    local n = tvb:len()
    if n < 10 then
        tree:add_proto_expert_info(e.short_frame, string.format("%d bytes; a variant A frame has 10 or 12", n))
        return "short frame"
    end
    tree:add(f.length_byte, tvb(0, 1))
    local field = tvb(1, 2):uint()
    tree:add(f.station_field, tvb(1, 2))
    tree:add(f.station, tvb(1, 2), math.floor(field / 16) % 256):set_generated()
    local command = tvb(3, 2):uint()
    tree:add(f.command, tvb(3, 2))
    local info = string.format("%s, station %d", COMMANDS[command] or string.format("command 0x%04X", command),
                               math.floor(field / 16) % 256)
    local high = math.floor(command / 256)
    if high == 0xB0 or command == 0x0001 then
        tree:add(f.station_check, tvb(5, 2))
        local addr = tvb(7, 2):uint()
        local item = tree:add(f.address, tvb(7, 2), addr)
        if STATUS_WORDS[addr] then item:append_text(" (" .. STATUS_WORDS[addr] .. ")") end
        info = info .. string.format(", address 0x%04X", addr)
    elseif command == 0x5C00 and n >= 12 then
        tree:add(f.target_word, tvb(5, 2))
        tree:add(f.and_mask, tvb(7, 2))
        tree:add(f.or_mask, tvb(9, 2))
        info = info .. string.format(", word 0x%04X AND 0x%04X OR 0x%04X", tvb(5, 2):uint(), tvb(7, 2):uint(),
                                     tvb(9, 2):uint())
    elseif high == 0x90 then
        local addr = tvb(5, 2):uint()
        tree:add(f.address, tvb(5, 2), addr)
        info = info .. string.format(", address 0x%04X", addr)
        if n == 10 then
            tree:add(f.word, tvb(7, 2))
            local v = int16(tvb(7, 2):uint())
            tree:add(f.value, tvb(7, 2), v):set_generated()
            info = info .. ", value " .. v
        elseif n >= 12 and h.data_type == 5 then
            info = info .. ", value " .. decimal_parts(tree, tvb, 7)
        elseif n >= 12 then
            info = info .. ", value " .. words32(tree, tvb, 7)
        end
    end
    add_checksum(tree, tvb, 0, true)
    return info
end

-- Variant B request: the 21-byte header, value bytes in a write, checksum.
local function request_b(tvb, tree)
    local n = tvb:len()
    if n < 22 then
        tree:add_proto_expert_info(e.short_frame, string.format("%d bytes; a variant B frame has at least 22", n))
        return "short frame"
    end
    tree:add(f.length_byte, tvb(0, 1))
    tree:add(f.owner_kind, tvb(1, 1))
    tree:add(f.is_write, tvb(2, 1))
    tree:add(f.link_id, tvb(3, 1))
    tree:add(f.station, tvb(4, 1))
    local dtype = tvb(5, 2):uint()
    tree:add(f.type_b, tvb(5, 2))
    tree:add(f.address, tvb(7, 4))
    tree:add(f.count, tvb(11, 2))
    tree:add(f.aux1, tvb(13, 4))
    tree:add(f.aux2, tvb(17, 4))
    local write = tvb(2, 1):uint() ~= 0
    local info = string.format("%s, station %d, type %d, address 0x%X, count %d", write and "write" or "read",
                               tvb(4, 1):uint(), dtype, tvb(7, 4):uint(), tvb(11, 2):uint())
    if write and n > 22 then
        local v = tvb(21, n - 22)
        local vt = tree:add(f.value_bytes, v)
        local shown = {}
        if dtype == 0 then   -- status bits: a byte each, count of them (the bytes after pad the frame)
            for i = 0, math.min(tvb(11, 2):uint(), v:len()) - 1 do
                local x = v(i, 1):uint()
                vt:add(f.value, v(i, 1), x); shown[#shown + 1] = x
            end
        elseif (dtype == 1 or dtype == 3) then
            for i = 0, v:len() - 2, 2 do
                local x = v(i, 2):le_int()
                vt:add(f.value, v(i, 2), x); shown[#shown + 1] = x
            end
        elseif (dtype == 2 or dtype == 4) then
            for i = 0, v:len() - 4, 4 do
                local x = v(i, 4):le_int()
                vt:add(f.value, v(i, 4), x); shown[#shown + 1] = x
            end
        elseif dtype == 5 then
            for i = 0, v:len() - 4, 4 do
                local x = v(i, 4):le_float()
                vt:add(f.float, v(i, 4), x); shown[#shown + 1] = string.format("%.7g", x)
            end
        end
        if #shown > 0 then info = info .. ", value " .. table.concat(shown, " ") end
    end
    add_checksum(tree, tvb, 0, true)
    return info
end

-- The status bits a read reply carries, as the driver stores them.
local function status_bits(tvb, h)
    local function bit(v, n) return math.floor(v / 2 ^ n) % 2 end
    local out = {}
    if h.variant ~= 0 or h.frame_no <= 1 then
        if tvb:len() < 15 then return nil end
        local s = tvb(10, 2):uint() * 65536 + tvb(12, 2):uint()
        for i, b in ipairs({ 36, 37, 38, 39 }) do out[#out + 1] = string.format("%d=%d", b, bit(s, i + 2)) end
        for i, b in ipairs({ 25, 28, 29, 30, 31 }) do
            local src = ({ 16, 19, 20, 21, 22 })[i]
            out[#out + 1] = string.format("%d=%d", b, 1 - bit(s, src))
        end
    else
        if tvb:len() < 13 then return nil end
        local low = tvb(11, 1):uint()
        local which = ({ [2] = { 2, 2, false }, [3] = { 12, 4, true }, [4] = { 16, 0, false }, [5] = { 24, 0, false } })[h.frame_no]
        if not which then return nil end
        local v = bit(low, which[2])
        if which[3] then v = 1 - v end
        out[#out + 1] = string.format("%d=%d", which[1], v)
    end
    return table.concat(out, " ")
end

local function reply(tvb, tree, h)
    local n = tvb:len()
    local expected = h.expected_len
    if n == 0 then
        if expected == 0 then return "nothing expected, nothing came" end
        tree:add_proto_expert_info(e.no_reply, string.format("No reply (%d bytes expected)", expected))
        return "no reply"
    end
    local length_ok = expected < 0 or n == expected
    -- In the Info column too: a reply cut short or too long is not a good one.
    local wrong_length = length_ok and "" or string.format(", %d expected", expected)
    if not length_ok then
        tree:add_proto_expert_info(e.bad_length, string.format("%d bytes, %d expected", n, expected))
    end
    if h.kind == 3 or h.kind == 4 then   -- an acknowledgement
        local ack = tvb(0, 1):uint()
        local item = tree:add(f.ack, tvb(0, 1))
        if ack ~= 0x4F then item:add_proto_expert_info(e.bad_ack, string.format("0x%02X instead of \"O\"", ack)) end
        local info = ack == 0x4F and "acknowledgement" or string.format("0x%02X instead of the acknowledgement", ack)
        if not length_ok then info = info .. string.format(", %d bytes", n) .. wrong_length end
        if n == 8 and h.variant ~= 0 then
            tree:add(f.echo, tvb(1, 6))
            if add_checksum(tree, tvb, 1, length_ok) == false then info = info .. ", BAD CHECKSUM" end
        end
        return info
    end
    if n < 3 then return string.format("%d bytes", n) .. wrong_length end
    tree:add(f.length_byte, tvb(0, 1))
    local info = string.format("%d bytes", n) .. wrong_length
    if n >= 11 then
        tree:add(f.reply_header, tvb(1, 9))
        local data_len = n - 11
        if data_len > 0 then
            local data = tvb(10, data_len)
            local dt = tree:add(f.data, data)
            if length_ok and h.kind == 2 then
                for i = 0, data_len - 2, 2 do dt:add(f.word, data(i, 2)) end
                local bits = status_bits(tvb, h)
                if bits then
                    dt:add(f.bits, data, bits):set_generated()
                    info = info .. ", bits " .. bits
                end
            elseif length_ok and data_len == 2 and (h.data_type == 1 or h.data_type == 3) then
                dt:add(f.word, data(0, 2))
                local v = int16(data(0, 2):uint())
                dt:add(f.value, data(0, 2), v):set_generated()
                info = info .. ", value " .. v
            elseif length_ok and data_len == 4 and (h.data_type == 2 or h.data_type == 4) then
                info = info .. ", value " .. words32(dt, data, 0)
            elseif length_ok and data_len == 4 and h.data_type == 5 then
                info = info .. ", value " .. decimal_parts(dt, data, 0)
            else
                for i = 0, data_len - 2, 2 do dt:add(f.word, data(i, 2)) end
            end
        end
    end
    local good = add_checksum(tree, tvb, 1, length_ok)
    if good == false then info = info .. ", BAD CHECKSUM" end
    return info
end

function corvalin.dissector(tvb, pinfo, root)
    if tvb:len() < 20 then return 0 end
    pinfo.cols.protocol = "Corvalin"
    local hlen = tvb(1, 1):uint()
    if hlen < 20 or hlen > tvb:len() then return 0 end
    local tree = root:add(corvalin, tvb(), "Corvalin")
    local ph = tree:add(corvalin, tvb(0, hlen), "Pseudo-header")
    ph:set_text("Pseudo-header")
    local h = {
        direction = tvb(2, 1):uint(), variant = tvb(3, 1):uint(), kind = tvb(4, 1):uint(),
        data_type = tvb(5, 1):uint(), frame_no = tvb(7, 1):uint(), frame_count = tvb(8, 1):uint(),
        expected_len = tvb(10, 2):int(), result = tvb(12, 2):int(), flags = tvb(14, 2):uint(),
        exchange = tvb(16, 4):uint(),
    }
    ph:add(f.version, tvb(0, 1))
    ph:add(f.hdr_len, tvb(1, 1))
    ph:add(f.direction, tvb(2, 1))
    ph:add(f.variant, tvb(3, 1))
    ph:add(f.kind, tvb(4, 1))
    ph:add(f.data_type, tvb(5, 1))
    ph:add(f.list_kind, tvb(6, 1))
    ph:add(f.frame_no, tvb(7, 1))
    ph:add(f.frame_count, tvb(8, 1))
    ph:add(f.retry, tvb(9, 1))
    ph:add(f.expected_len, tvb(10, 2))
    ph:add(f.result, tvb(12, 2))
    if h.direction == 1 then ph:add(f.result_text, tvb(12, 2), result_text(h.result)):set_generated() end
    local flags = ph:add(f.flags, tvb(14, 2))
    flags:add(f.flag_short, tvb(14, 2))
    flags:add(f.flag_not_sent, tvb(14, 2))
    ph:add(f.exchange, tvb(16, 4))

    local body = tvb(hlen):tvb()
    local frame = tree:add(corvalin, tvb(hlen), "Frame")
    frame:set_text(string.format("Frame, %d bytes", body:len()))
    if body:len() > 0 then frame:add(f.payload, tvb(hlen)) end
    local variant = VARIANTS[h.variant] or "?"
    local info
    if h.direction == 3 then
        frame:add(f.note, tvb(hlen))
        info = "session " .. tvb(hlen):string()
    elseif h.direction == 2 then
        -- Waiting before the exchange's request went out, or after it: taken
        -- for its reply and turned down.
        -- Told on the first pass, in file order.
        if not pinfo.visited then during[pinfo.number] = requests[h.exchange] ~= nil end
        local where = string.format("%s exchange %d", during[pinfo.number] and "during" or "before", h.exchange)
        local item = frame:add(f.stale, tvb(hlen))
        item:add_proto_expert_info(e.stale, string.format("%d bytes discarded %s", body:len(), where))
        info = string.format("stale: %d bytes discarded %s", body:len(), where)
    elseif h.direction == 0 then
        if not pinfo.visited then requests[h.exchange] = { num = pinfo.number, us = micros(pinfo) } end
        info = string.format("#%d %s %s", h.exchange, variant,
                             h.variant == 0 and request_a(body, frame, h) or request_b(body, frame))
        if h.frame_count > 1 then info = info .. string.format(" [frame %d/%d]", h.frame_no, h.frame_count) end
        if h.flags % 4 >= 2 then
            tree:add_proto_expert_info(e.not_sent, "The driver built this frame; the line failed before it went out")
            info = info .. " [NOT SENT: the line failed]"
        end
        local r = replies[h.exchange]
        if r then tree:add(f.response_in, r.num):set_generated() end
    else
        if not pinfo.visited then replies[h.exchange] = { num = pinfo.number, us = micros(pinfo) } end
        info = string.format("#%d %s reply: %s [code %d %s]", h.exchange, variant, reply(body, frame, h), h.result,
                             result_text(h.result))
        if h.flags % 4 >= 2 then info = info .. " [request not sent: the line failed]" end
        local q = requests[h.exchange]
        if q then
            tree:add(f.request_in, q.num):set_generated()
            local us = micros(pinfo) - q.us
            local secs = math.floor(us / 1e6)
            tree:add(f.time, NSTime.new(secs, (us - secs * 1e6) * 1000)):set_generated()
            info = info .. string.format(" (%.1f ms)", us / 1000)
        end
        if h.result ~= 0 and h.result ~= 1 and h.result ~= 100 then
            tree:add_proto_expert_info(e.failed, string.format("Code %d: %s", h.result, result_text(h.result)))
        end
    end
    pinfo.cols.info = (h.direction == 0 and "→ " or h.direction == 1 and "← " or "") .. info
    tree:add(f.decoded, tvb(0, 1), 1):set_generated()
    return tvb:len()
end

DissectorTable.get("wtap_encap"):add((wtap_encaps or wtap).USER0, corvalin)
