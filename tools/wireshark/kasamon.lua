-- kasamon's messages in Wireshark: the frames of kasamon's pcapng export (link type USER0, a frame a message
-- as kasamon's message reader splits them), each named by its family and command with its check value
-- verified, in the packet tree and the Info column. The filter fields kasamon.protocol, kasamon.command and
-- kasamon.checksum hold the values of `kasamon --messages --jsonl`.
--
-- Install: copy this file into Wireshark's personal Lua plugins folder (Help > About Wireshark > Folders,
-- "Personal Lua Plugins"; ~/.local/lib/wireshark/plugins/ on Linux, %APPDATA%\Wireshark\plugins\ on
-- Windows) and restart Wireshark, or once: tshark -X lua_script:kasamon.lua -r capture.pcapng

local kasamon = Proto("kasamon", "kasamon serial line message")

local f_protocol = ProtoField.string("kasamon.protocol", "Protocol")
local f_command = ProtoField.string("kasamon.command", "Command")
local f_checksum = ProtoField.string("kasamon.checksum", "Checksum")
local f_expected = ProtoField.string("kasamon.expected", "Expected check value")
local f_carried = ProtoField.string("kasamon.carried", "Carried check value")
local f_parameters = ProtoField.string("kasamon.parameters", "Parameters")
local f_field = ProtoField.string("kasamon.field", "Field")
local f_status = ProtoField.string("kasamon.status", "Status bits")
local f_incomplete = ProtoField.bool("kasamon.incomplete", "Incomplete frame")
kasamon.fields = { f_protocol, f_command, f_checksum, f_expected, f_carried, f_parameters, f_field, f_status,
                   f_incomplete }

local e_bad = ProtoExpert.new("kasamon.bad", "Bad check value", expert.group.CHECKSUM, expert.severity.ERROR)
local e_nak = ProtoExpert.new("kasamon.nak", "NAK", expert.group.RESPONSE_CODE, expert.severity.WARN)
kasamon.experts = { e_bad, e_nak }

-- The export's frame comment begins with the family kasamon read the frame as ("thermal #e checksum ok;
-- listing line 12"): it tells what the bytes alone cannot (a status answer, a forced protocol).
local frame_comment = Field.new("frame.comment")

local band, bxor, lshift, rshift = bit32.band, bit32.bxor, bit32.lshift, bit32.rshift

local control_names = { [0x06] = "ACK", [0x15] = "NAK", [0x05] = "ENQ", [0x04] = "EOT", [0x10] = "DLE",
                        [0x07] = "BEL", [0x18] = "CAN" }

local function crc16_xmodem(s)
  local crc = 0
  for i = 1, #s do
    crc = bxor(crc, lshift(s:byte(i), 8))
    for _ = 1, 8 do
      if band(crc, 0x8000) ~= 0 then crc = band(bxor(lshift(crc, 1), 0x1021), 0xFFFF)
      else crc = band(lshift(crc, 1), 0xFFFF) end
    end
  end
  return crc
end

local function crc16_kermit(crc, s)
  for i = 1, #s do
    crc = bxor(crc, s:byte(i))
    for _ = 1, 8 do
      if band(crc, 1) ~= 0 then crc = bxor(rshift(crc, 1), 0x8408) else crc = rshift(crc, 1) end
    end
  end
  return crc
end

local function crc32(s)
  local crc = 0xFFFFFFFF
  for i = 1, #s do
    crc = bxor(crc, s:byte(i))
    for _ = 1, 8 do
      if band(crc, 1) ~= 0 then crc = bxor(rshift(crc, 1), 0xEDB88320) else crc = rshift(crc, 1) end
    end
  end
  return bit32.bnot(crc)
end

local function hex_pairs(s)
  local t = {}
  for i = 1, #s do t[#t + 1] = string.format("%02X", s:byte(i)) end
  return table.concat(t, " ")
end

-- The carried check value as text: its characters when printable, else hex pairs.
local function carried_text(s)
  if s:find("[^\32-\126]") then return hex_pairs(s) end
  return s
end

-- The family of a frame from its bytes, as kasamon's reader frames them.
local function family_of(s)
  if #s == 1 and control_names[s:byte(1)] then return "control" end
  if s:sub(1, 2) == "\27P" then return "thermal" end
  if s:sub(1, 2) == "\16\2" then return "zvt" end
  if s:sub(1, 8) == "<packet " or s:sub(1, 8) == "<packet>" then return "xml" end
  if s:sub(1, 1) == "\2" then
    if s:sub(-1) == "\3" then return "posnet" end
    return "lrc"
  end
  return "none"
end

-- Each family: what its bytes say (m.command, m.parameters, m.fields) and its verdict (m.checksum,
-- m.expected, m.carried). `complete` is false for a frame cut before its end.
local check = {}

function check.thermal(s, m, complete)
  local body = s:sub(3, complete and -3 or -1)
  local params = body:match("^[0-9;]*")
  local rest = body:sub(#params + 1)
  if #params > 0 then m.parameters = params end
  if #rest >= (complete and 4 or 2) then m.command = rest:sub(1, 2) end
  if not complete then return end
  local covered = #body >= 2 and body:sub(1, -3) or body
  local x = 0xFF
  for i = 1, #covered do x = bxor(x, covered:byte(i)) end
  m.expected = string.format("%02X", x)
  m.carried = carried_text(body:sub(#covered + 1))
end

function check.posnet(s, m, complete)
  local inner = s:sub(2, complete and -2 or -1)
  local hash = inner:match(".*()#")
  local head = hash and inner:sub(1, hash - 1) or inner
  local tab = inner:find("\t", 1, true)
  m.command = tab and inner:sub(1, tab - 1) or head
  if tab then
    for field in head:sub(tab + 1):gmatch("([^\t]*)\t") do m.fields[#m.fields + 1] = field end
  end
  if not complete then return end
  m.expected = string.format("%04X", crc16_xmodem(head))
  m.carried = hash and carried_text(inner:sub(hash + 1)) or ""
end

function check.xml(s, m, complete)
  local open_end = s:find(">", 1, true)
  if not open_end then return end
  local inner = s:sub(open_end + 1, complete and -10 or -1)
  local name = inner:match("^%s*<([^%s/>]+)")
  if name then m.command = name end
  if not complete then return end
  local crc = s:sub(1, open_end):match(' crc="([^"]*)"?')
  if crc then
    m.expected = string.format("%08X", crc32(inner))
    m.carried = carried_text(crc)
  end
end

function check.zvt(s, m, complete)
  local escaped = s:sub(3, complete and -5 or -1)
  local apdu = escaped:gsub("\16\16", "\16")
  if #apdu >= 2 then m.command = string.format("%02X %02X", apdu:byte(1), apdu:byte(2)) end
  if not complete then return end
  local crc = crc16_kermit(crc16_kermit(0, apdu), "\3")
  m.expected = string.format("%02X %02X", band(crc, 0xFF), rshift(crc, 8))
  m.carried = hex_pairs(s:sub(-2))
end

function check.lrc(s, m, complete)
  if not complete then return end
  local x = 0
  for i = 2, #s - 1 do x = bxor(x, s:byte(i)) end
  m.expected = string.format("%02X", x)
  m.carried = string.format("%02X", s:byte(#s))
end

function check.control(s, m)
  m.command = control_names[s:byte(1)]
end

-- A frame ends with its family's end marker (and check bytes) unless kasamon cut it short.
local function is_complete(family, s)
  if family == "thermal" then return #s >= 4 and s:sub(-2) == "\27\\" end
  if family == "posnet" then return #s >= 2 and s:sub(-1) == "\3" end
  if family == "xml" then return #s >= 17 and s:sub(-9) == "</packet>" end
  if family == "zvt" then return #s >= 6 and s:sub(-4, -3) == "\16\3" end
  if family == "lrc" then return #s >= 3 and s:sub(-2, -2) == "\3" end
  return true
end

local function status_text(b)
  local function bit(n) return band(rshift(b, n), 1) end
  if band(b, 0xF0) == 0x60 then
    return string.format("FSK=%d CMD=%d PAR=%d TRF=%d", bit(3), bit(2), bit(1), bit(0)), "ENQ"
  end
  return string.format("ONL=%d PE=%d ERR=%d", bit(2), bit(1), bit(0)), "DLE"
end

function kasamon.dissector(tvb, pinfo, tree)
  local s = tvb:raw()
  if #s == 0 then return 0 end
  local comment = frame_comment()
  local named = comment and tostring(comment.value):match("^(%a+)")
  local family = named or family_of(s)
  local m = { fields = {} }
  local status
  if family == "thermal" and #s == 1 then
    status, m.command = status_text(s:byte(1))
  end
  local complete = is_complete(family, s)
  if not status and check[family] then check[family](s, m, complete) end
  local checksum = "none"
  if m.expected then checksum = m.expected == m.carried and "ok" or "bad" end

  pinfo.cols.protocol = "kasamon"
  local info = family .. (m.command and (" " .. m.command) or "") .. " checksum " .. checksum
  if checksum == "bad" then info = info .. " (expected " .. m.expected .. ")" end
  if not complete then info = info .. " incomplete" end
  if status then info = info .. " " .. status end
  pinfo.cols.info = info

  local subtree = tree:add(kasamon, tvb(), "kasamon message: " .. info)
  subtree:add(f_protocol, family)
  if m.command then subtree:add(f_command, m.command) end
  if m.parameters then subtree:add(f_parameters, m.parameters) end
  for _, field in ipairs(m.fields) do subtree:add(f_field, field) end
  if status then subtree:add(f_status, status) end
  local verdict = subtree:add(f_checksum, checksum)
  if checksum == "bad" then
    subtree:add(f_expected, m.expected)
    subtree:add(f_carried, m.carried)
    verdict:add_proto_expert_info(e_bad)
  end
  if not complete then subtree:add(f_incomplete, true) end
  if m.command == "NAK" then subtree:add_proto_expert_info(e_nak) end
  return #s
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, kasamon)
