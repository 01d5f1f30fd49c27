#!/usr/bin/env node
// Builds public/font/Nunito Sans-Bold{600,700}.ttf from @fontsource's per-script WOFF
// subsets, merged into one TrueType font per weight so every locale renders in one face.
// Needs Debian's python3-fonttools (WOFF 1 input, so no brotli is involved). Offline.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, renameSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);
const page = join(dirname(self), '..');
const src = join(page, 'node_modules/@fontsource/nunito-sans/files');
const outDir = join(page, 'public/font');
// Order matters: glyphs and rules of earlier subsets win, so the most used come first.
const subsets = ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext', 'vietnamese'];
const weights = [600, 700];

const mtime = (p) => statSync(p).mtimeMs;
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

// Every subset was cut from the same font, so a glyph name means the same glyph in each one.
// Merge by name, keep the original glyph order, and keep a later subset's kerning only for
// pairs that involve a glyph earlier subsets lack (otherwise shared pairs would kern twice).
const MERGE = String.raw`
import sys, copy
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables as ot
from fontTools.ttLib.tables.otBase import BaseTable
from fontTools.pens.recordingPen import DecomposingRecordingPen

def fail(msg):
    sys.exit('fonts: ' + msg)

def outline(font, name):
    gs = font.getGlyphSet()
    pen = DecomposingRecordingPen(gs)
    gs[name].draw(pen)
    return pen.value, font['hmtx'][name]

def glyph_order(fonts):
    # Each subset keeps the source order, so their union has one order consistent with all.
    after, names = {}, []
    for f in fonts:
        order = f.getGlyphOrder()
        for i, n in enumerate(order):
            if n not in after:
                after[n] = set(); names.append(n)
            if i:
                after[order[i - 1]].add(n)
    indeg = {n: 0 for n in names}
    for n in names:
        for m in after[n]:
            indeg[m] += 1
    ready = [n for n in names if not indeg[n]]
    out = []
    while ready:
        n = ready.pop(0); out.append(n)
        for m in sorted(after[n], key=names.index):
            indeg[m] -= 1
            if not indeg[m]:
                ready.append(m)
    if len(out) != len(names) or out[0] != '.notdef':
        fail('subsets disagree on glyph order')
    return out

def shift_lookup_refs(obj, off):
    # Contextual rules call other lookups by index; move them with their lookup list.
    if isinstance(obj, list):
        for x in obj:
            shift_lookup_refs(x, off)
    elif isinstance(obj, BaseTable):
        if hasattr(obj, 'LookupListIndex') and hasattr(obj, 'SequenceIndex'):
            obj.LookupListIndex += off
        for k, v in vars(obj).items():
            if k not in ('Coverage', 'ClassDef', 'ClassDef1', 'ClassDef2'):
                shift_lookup_refs(v, off)

def coverage(glyphs):
    c = ot.Coverage(); c.glyphs = glyphs
    return c

def pairpos_new_only(st, old):
    if st.Format == 1:
        keep = []
        for g, ps in zip(st.Coverage.glyphs, st.PairSet):
            if g in old:
                ps.PairValueRecord = [r for r in ps.PairValueRecord if r.SecondGlyph not in old]
                ps.PairValueCount = len(ps.PairValueRecord)
            if ps.PairValueRecord:
                keep.append((g, ps))
        st.Coverage = coverage([g for g, _ in keep])
        st.PairSet = [ps for _, ps in keep]; st.PairSetCount = len(keep)
        return [st] if keep else []
    out = []
    new_first = [g for g in st.Coverage.glyphs if g not in old]
    old_first = [g for g in st.Coverage.glyphs if g in old]
    if new_first:
        a = copy.copy(st); a.Coverage = coverage(new_first); out.append(a)
    if old_first:
        b = copy.copy(st); b.Coverage = coverage(old_first)
        b.ClassDef2 = ot.ClassDef()
        b.ClassDef2.classDefs = {g: c for g, c in st.ClassDef2.classDefs.items() if g not in old}
        for row in b.Class1Record:
            if row.Class2Record[0].Value1 and row.Class2Record[0].Value1.XAdvance:
                fail('class-based kerning with a class-0 value')
        if b.ClassDef2.classDefs:
            out.append(b)
    return out

def features_for(table, script, lang):
    # The features a shaper picks for (script, lang), with its fallbacks.
    recs = {r.ScriptTag: r.Script for r in table.ScriptList.ScriptRecord}
    s = recs.get(script) or recs.get('DFLT') or recs.get('latn')
    if s is None:
        return []
    ls = next((r.LangSys for r in s.LangSysRecord if r.LangSysTag == lang), None) or s.DefaultLangSys
    if ls is None:
        return []
    if ls.ReqFeatureIndex != 0xFFFF:
        fail('required features are not handled')
    return [table.FeatureList.FeatureRecord[i] for i in ls.FeatureIndex]

def merge_layout(fonts, known_before, tag, mark_sets):
    merged = fonts[0][tag].table
    lookups, combos, parts = [], set(), []
    for k, f in enumerate(fonts):
        t = f[tag].table
        off = len(lookups)
        for lk in t.LookupList.Lookup:
            if lk.LookupType in (7, 9):
                fail('extension lookups are not handled')
            if k and tag == 'GPOS' and lk.LookupType == 2:
                lk.SubTable = [s for st in lk.SubTable for s in pairpos_new_only(st, known_before[k])]
                lk.SubTableCount = len(lk.SubTable)
            shift_lookup_refs(lk.SubTable, off)
            if lk.LookupFlag & 0x10:
                lk.MarkFilteringSet = mark_sets[k][lk.MarkFilteringSet]
            lookups.append(lk)
        parts.append((t, off))
        for sr in t.ScriptList.ScriptRecord:
            combos.add((sr.ScriptTag, ''))
            combos.update((sr.ScriptTag, lr.LangSysTag) for lr in sr.Script.LangSysRecord)
    # Shapers read only the first feature of a tag in a language system: one per tag.
    features, index, scripts = [], {}, {}
    for script, lang in sorted(combos):
        by_tag = {}
        for t, off in parts:
            for fr in features_for(t, script, lang):
                by_tag.setdefault(fr.FeatureTag, set()).update(i + off for i in fr.Feature.LookupListIndex)
        idx = []
        for ftag in sorted(by_tag):
            key = (ftag, tuple(sorted(by_tag[ftag])))
            if key not in index:
                fr = ot.FeatureRecord(); fr.FeatureTag = ftag
                fr.Feature = ot.Feature(); fr.Feature.FeatureParams = None
                fr.Feature.LookupListIndex = list(key[1]); fr.Feature.LookupCount = len(key[1])
                index[key] = len(features); features.append(fr)
            idx.append(index[key])
        ls = ot.LangSys(); ls.LookupOrder = None; ls.ReqFeatureIndex = 0xFFFF
        ls.FeatureIndex = idx; ls.FeatureCount = len(idx)
        scripts.setdefault(script, {})[lang] = ls
    merged.FeatureList.FeatureRecord = features; merged.FeatureList.FeatureCount = len(features)
    merged.LookupList.Lookup = lookups; merged.LookupList.LookupCount = len(lookups)
    records = []
    for script in sorted(scripts):
        sr = ot.ScriptRecord(); sr.ScriptTag = script; sr.Script = ot.Script()
        sr.Script.DefaultLangSys = scripts[script].pop('')
        sr.Script.LangSysRecord = []
        for lang in sorted(scripts[script]):
            lr = ot.LangSysRecord(); lr.LangSysTag = lang; lr.LangSys = scripts[script][lang]
            sr.Script.LangSysRecord.append(lr)
        sr.Script.LangSysCount = len(sr.Script.LangSysRecord)
        records.append(sr)
    merged.ScriptList.ScriptRecord = records; merged.ScriptList.ScriptCount = len(records)

def merge_gdef(fonts, order):
    gdef = fonts[0]['GDEF'].table
    classes, sets, mark_sets = {}, [], []
    for f in fonts:
        g = f['GDEF'].table
        for name, c in (g.GlyphClassDef.classDefs if g.GlyphClassDef else {}).items():
            if classes.setdefault(name, c) != c:
                fail('glyph class of %s differs between subsets' % name)
        if getattr(g, 'MarkAttachClassDef', None):
            fail('mark attachment classes are not handled')
        m = {}
        msd = getattr(g, 'MarkGlyphSetsDef', None)
        for i, cov in enumerate(msd.Coverage if msd else []):
            s = frozenset(cov.glyphs)
            if s not in sets:
                sets.append(s)
            m[i] = sets.index(s)
        mark_sets.append(m)
    gdef.GlyphClassDef.classDefs = classes
    if sets:
        rank = {n: i for i, n in enumerate(order)}
        gdef.Version = 0x00010002
        gdef.MarkGlyphSetsDef = ot.MarkGlyphSetsDef(); gdef.MarkGlyphSetsDef.MarkSetTableFormat = 1
        gdef.MarkGlyphSetsDef.Coverage = [coverage(sorted(s, key=rank.get)) for s in sets]
        gdef.MarkGlyphSetsDef.MarkSetCount = len(sets)
    return mark_sets

def set_names(font, weight):
    style = {600: 'SemiBold', 700: 'Bold'}[weight]
    ps = 'NunitoSans-' + style
    names = {1: 'Nunito Sans' if weight == 700 else 'Nunito Sans ' + style,
             2: 'Bold' if weight == 700 else 'Regular',
             3: font['head'].fontRevision and '%.3f;NONE;%s' % (font['head'].fontRevision, ps),
             4: 'Nunito Sans ' + style, 6: ps, 16: 'Nunito Sans', 17: style}
    name = font['name']
    name.names = [n for n in name.names if n.nameID not in names]
    for i, v in names.items():
        name.setName(v, i, 3, 1, 0x409)
    os2 = font['OS/2']
    os2.usWeightClass = weight
    bold = weight >= 700
    os2.fsSelection = (os2.fsSelection & ~0b1100001) | (0b100000 if bold else 0b1000000)
    font['head'].macStyle = 1 if bold else 0

def merge(out, weight, paths):
    fonts = [TTFont(p) for p in paths]
    for f in fonts:
        f.ensureDecompiled()   # tables read lazily after the reorder would get wrong names
    base = fonts[0]
    order = glyph_order(fonts)
    glyf, hmtx = base['glyf'], base['hmtx']
    have = set(base.getGlyphOrder())
    cmap = dict(base.getBestCmap())
    known_before = [set()]
    os2 = base['OS/2']
    for f in fonts[1:]:
        known_before.append(set(have))
        for name in f.getGlyphOrder():
            if name in have:
                if outline(f, name) != outline(base, name):
                    fail('glyph %s differs between subsets' % name)
                continue
            glyf[name] = f['glyf'][name]
            hmtx[name] = f['hmtx'][name]
            have.add(name)
        for cp, name in f.getBestCmap().items():
            if cmap.setdefault(cp, name) != name:
                fail('U+%04X maps to different glyphs' % cp)
        for a in ('ulUnicodeRange1', 'ulUnicodeRange2', 'ulUnicodeRange3', 'ulUnicodeRange4',
                  'ulCodePageRange1', 'ulCodePageRange2'):
            setattr(os2, a, getattr(os2, a) | getattr(f['OS/2'], a))
        for a in ('usWinAscent', 'usWinDescent'):
            setattr(os2, a, max(getattr(os2, a), getattr(f['OS/2'], a)))
    base.setGlyphOrder(order)
    glyf.glyphOrder = order
    mark_sets = merge_gdef(fonts, order)
    for tag in ('GSUB', 'GPOS'):
        merge_layout(fonts, known_before, tag, mark_sets)
    base['cmap'].tables = [t for t in base['cmap'].tables if t.isUnicode()]
    for t in base['cmap'].tables:
        t.cmap = {cp: n for cp, n in cmap.items() if cp <= 0xFFFF or t.format in (12, 13)}
    os2.updateFirstAndLastCharIndex(base)
    os2.recalcAvgCharWidth(base)
    set_names(base, weight)
    base.flavor = None
    base.save(out)
    # Read it back the way a consumer would, to catch anything that does not round-trip.
    check = TTFont(out)
    check.ensureDecompiled()
    missing = [c for c in sys.argv[3] if ord(c) not in check.getBestCmap()]
    if missing or check['OS/2'].usWeightClass != weight:
        fail('%s: missing %r' % (out, missing))
    print(len(order), 'glyphs', len(cmap), 'characters')

merge(sys.argv[1], int(sys.argv[2]), sys.argv[4:])
`;

// Text every locale of the page must render; the merge fails if any character is missing.
const probe = 'Möchten Sie Żółć Ğış Установка Ґанок Ђурђевак Tiếng Việt ỹ ₫ €';

mkdirSync(outDir, { recursive: true });
const built = [];
for (const w of weights) {
  const inputs = subsets.map((s) => join(src, `nunito-sans-${s}-${w}-normal.woff`));
  const out = join(outDir, `Nunito Sans-Bold${w}.ttf`);
  const newest = Math.max(mtime(self), ...inputs.map(mtime));
  if (existsSync(out) && mtime(out) > newest) continue;
  const tmp = `${out}.${process.pid}.tmp`; // another build may be making the same font
  const r = spawnSync(python, ['-', tmp, String(w), probe, ...inputs], {
    input: MERGE,
    encoding: 'utf8',
  });
  if (r.status !== 0) {
    process.stderr.write(r.stderr || String(r.error));
    if (/No module named 'fontTools'/.test(r.stderr || '')) {
      process.stderr.write('fonts: install python3-fonttools (see scripts/debian-packages.txt)\n');
    }
    process.exit(1);
  }
  // Rename only a complete file so an interrupted run never leaves a half-written font.
  renameSync(tmp, out);
  built.push(`${w} (${r.stdout.trim()})`);
}
console.log(built.length ? `fonts: built Nunito Sans ${built.join(', ')}` : 'fonts: up to date');
