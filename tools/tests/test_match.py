"""uvssa-match: AERONET V3 readers on real files, derived optical depths
against AERONET's, solar geometry, Langley calibration, pairing, malformed
input, the real GSFC inversions through both programs, and the round trip
synthetic data -> CSV/.all -> uvssa-match -> uvssa/uvssa_var."""

import csv
import datetime
import math
import os
import re
import subprocess
import sys
import unittest

import numpy as np

import fixtures as fx
from fixtures import DATA, GSFC_ALL, GSFC_UV, SAO_LEV20

sys.path.insert(0, os.path.join(fx.TOOLS, "python"))
from uvssa_tools import aeronet, langley, layouts, match, matchfile, mfrsr, optics, solar  # noqa: E402
from uvssa_tools import read_table  # noqa: E402

SAO_TOT = os.path.join(DATA, "20190101_20191231_Sao_Paulo.tot_lev20.excerpt")
ARM_SZA = os.path.join(DATA, "sgpmfrsr7nchE11.b1.20210329.sza.csv")
PROJECT = os.path.dirname(fx.TOOLS)
UTC = datetime.timezone.utc


def utc(*args):
    return datetime.datetime(*args, tzinfo=UTC)


def rewrite_columns(src, dst, order, rename=None, wrap_html=False, first_column=None):
    """A copy of an AERONET file with its columns in another order (and
    optionally the web service's flavour: HTML tags, a site column first)."""
    with open(src) as f:
        lines = f.read().splitlines()
    head, names, rows = lines[:6], lines[6].split(","), [r.split(",") for r in lines[7:]]
    names = [(rename or {}).get(n, n) for n in names]
    out_names = [names[i] for i in order]
    out_rows = [[r[i] for i in order] for r in rows]
    if first_column:
        out_names = [first_column[0]] + out_names
        out_rows = [[first_column[1]] + r for r in out_rows]
    text = head + [",".join(out_names)] + [",".join(r) for r in out_rows]
    if wrap_html:
        text = ["<html><body><div>" + text[0]] + [t + "<br>" for t in text[1:]] + \
            ["</div></body></html>"]
    fx.write_file(dst, "\n".join(text) + "\n")


class Readers(fx.TempDir, unittest.TestCase):
    def test_inversions_by_name_dropped_by_reason(self):
        invs = aeronet.read_inversions(GSFC_ALL)
        self.assertEqual(len(invs), 27)
        reasons = [(i.time.date(), aeronet.inversion_problem(i)) for i in invs]
        dropped = [r for r in reasons if r[1]]
        self.assertEqual(dropped, [(datetime.date(2020, 1, 1), "refractive index missing")] * 5)
        smoke = next(i for i in invs if i.time == utc(2023, 6, 6, 12, 41, 51))
        expected = {"aod_ext_440": 2.8211, "ssa_440": 0.9420, "n_440": 1.5387,
                    "k_440": 0.011944, "volc_f": 0.275, "vmr_f": 0.189, "std_f": 0.442,
                    "volc_c": 0.047, "vmr_c": 4.774, "std_c": 0.601, "albedo_440": 0.0351,
                    "aod_input_440": 2.814157}
        for key, value in expected.items():
            self.assertEqual(smoke.values[key], value, key)
        self.assertEqual(smoke.site, {"lat": 38.9925, "lon": -76.839833, "elevation_m": 87.0})
        self.assertEqual(aeronet.inversion_problem(invs[0], need_albedo=False),
                         "refractive index missing")

    def test_column_order_and_web_service_flavour_do_not_matter(self):
        ref = aeronet.read_inversions(GSFC_ALL)
        ncols = len(fx.read_text(GSFC_ALL).splitlines()[6].split(","))
        shuffled = os.path.join(self.tmp, "shuffled.all")
        rewrite_columns(GSFC_ALL, shuffled, list(reversed(range(ncols))),
                        rename={"Site": "AERONET_Site"}, wrap_html=True)
        got = aeronet.read_inversions(shuffled)
        self.assertEqual([(i.time, i.values, i.site) for i in got],
                         [(i.time, i.values, i.site) for i in ref])

        ref_aod = aeronet.read_aod(SAO_LEV20)
        self.assertEqual(len(ref_aod), 122)
        self.assertEqual(ref_aod[0].time, utc(2019, 4, 18, 10, 2, 26))
        self.assertEqual(ref_aod[0].values, {"aod_340": 0.105128, "aod_380": 0.100413,
                                             "aod_440": 0.083554, "aod_500": 0.074879,
                                             "ozone_du": 257.604102, "no2_du": 0.297355})
        web = os.path.join(self.tmp, "web.lev20")
        ncols = len(fx.read_text(SAO_LEV20).splitlines()[6].split(","))
        rewrite_columns(SAO_LEV20, web, list(range(ncols)), wrap_html=True,
                        first_column=("AERONET_Site", "Sao_Paulo"))
        self.assertEqual([(r.time, r.values) for r in aeronet.read_aod(web)],
                         [(r.time, r.values) for r in ref_aod])

    def test_malformed_aeronet_files_name_file_and_line(self):
        lines = fx.read_text(GSFC_ALL).splitlines()
        names = lines[6].split(",")
        i = names.index("VMR-F")
        cases = []
        no_col = [",".join(n for k, n in enumerate(names) if k != i)] + \
            [",".join(x for k, x in enumerate(r.split(",")) if k != i) for r in lines[7:]]
        cases.append((lines[:6] + no_col, "x.all:7: missing column 'VMR-F'"))
        bad = lines[:]
        row = bad[9].split(",")
        row[names.index("VolC-F")] = "0.2x"
        bad[9] = ",".join(row)
        cases.append((bad, "x.all:10: column 'VolC-F': not a number: '0.2x'"))
        bad_time = lines[:]
        row = bad_time[8].split(",")
        row[2] = "25:61:00"
        bad_time[8] = ",".join(row)
        cases.append((bad_time, "x.all:9: bad date or time"))
        cases.append((lines[:6], "x.all:1: no column-name line"))
        for text, message in cases:
            with self.subTest(message):
                path = os.path.join(self.tmp, "x.all")
                fx.write_file(path, "\n".join(text) + "\n")
                with self.assertRaises(aeronet.InputError) as e:
                    aeronet.read_inversions(path)
                self.assertIn(message, str(e.exception).replace(self.tmp + "/", ""))


class DerivedAgainstAeronet(unittest.TestCase):
    """Rayleigh, ozone and NO2 optical depths against AERONET's total optical
    depth file at its 340 and 380 nm rows. The channel table has no 340 or
    380 nm channel: the ozone and NO2 absorption there are interpolated
    between the neighbouring channels."""

    @classmethod
    def setUpClass(cls):
        t = aeronet.read_table(SAO_TOT)
        cls.rows = []
        for line, fields in t.rows:
            def get(name):
                return aeronet.number(t, line, fields, t.column(name))
            cls.rows.append({n: get(n) for n in (
                "Pressure(hPa)", "Ozone(Dobson)", "NO2(Dobson)",
                "AOD_340nm-Rayleigh", "AOD_340nm-O3", "AOD_340nm-NO2",
                "AOD_380nm-Rayleigh", "AOD_380nm-O3", "AOD_380nm-NO2",
                "Exact_Wavelengths_of_AOD(um)_340nm", "Exact_Wavelengths_of_AOD(um)_380nm",
                "Solar_Zenith_Angle(Degrees)", "Optical_Air_Mass")})
        assert len(cls.rows) == 122

    def deviations(self, band):
        ray, o3, no2 = [], [], []
        for r in self.rows:
            wl = 1000.0 * r[f"Exact_Wavelengths_of_AOD(um)_{band}nm"]
            c_o3, c_no2 = optics.interpolated_coefficients(wl)
            ray.append(optics.rayleigh_od(wl, r["Pressure(hPa)"]) / r[f"AOD_{band}nm-Rayleigh"] - 1)
            o3.append((0.001 * r["Ozone(Dobson)"] * c_o3, r[f"AOD_{band}nm-O3"]))
            no2.append(0.001 * r["NO2(Dobson)"] * c_no2 / r[f"AOD_{band}nm-NO2"] - 1)
        return np.array(ray), np.array(o3), np.array(no2)

    def test_rayleigh_within_a_quarter_percent(self):
        for band in (340, 380):
            ray, _, _ = self.deviations(band)
            self.assertLess(np.abs(ray).max(), 0.0025, band)

    def test_ozone_and_no2_from_the_columns(self):
        _, o3, no2 = self.deviations(340)
        self.assertLess(np.abs(o3[:, 0] / o3[:, 1] - 1).max(), 0.06)
        self.assertLess(np.abs(no2).max(), 0.12)
        _, o3, no2 = self.deviations(380)
        self.assertTrue((o3[:, 1] == 0).all())       # AERONET neglects ozone at 380 nm
        self.assertLess(o3[:, 0].max(), 1e-4)
        self.assertLess(np.abs(no2).max(), 0.12)


    def test_ozone_along_its_own_air_mass(self):
        # AERONET states its ozone optical depth on the aerosol's air mass: the
        # ozone layer's slant path (m_O3 tau_O3) over m. Per atm-cm of ozone it
        # therefore falls with the air mass; scaled back by m / m_O3 of a layer
        # 22 km above the site it is one constant.
        sza = np.array([r["Solar_Zenith_Angle(Degrees)"] for r in self.rows])
        m = np.array([optics.airmass_kasten_young(z) for z in sza])
        m_o3 = np.array([optics.ozone_airmass(z) for z in sza])
        np.testing.assert_allclose(m, [r["Optical_Air_Mass"] for r in self.rows], rtol=1e-4)
        per_atmcm = np.array([r["AOD_340nm-O3"] / (0.001 * r["Ozone(Dobson)"]) for r in self.rows])
        spread = lambda x: x.std() / x.mean()
        self.assertGreater(spread(per_atmcm), 0.02)            # one air mass: 2.8 %
        self.assertLess(spread(per_atmcm * m / m_o3), 0.002)    # the layer's own: 0.13 %
        for other_km in (16.0, 30.0):                           # the height matters: 1.1 %
            self.assertGreater(spread(per_atmcm * m / np.array(
                [optics.ozone_airmass(z, layer_km=other_km) for z in sza])), 0.01)
        # The plane-parallel option keeps one air mass for every constituent.
        self.assertEqual(optics.ozone_airmass(60.0, "plane"), optics.airmass_plane(60.0))


class Constants(unittest.TestCase):
    def test_channel_table_is_the_programs_own(self):
        src = fx.read_text(os.path.join(PROJECT, "driver", "channels.cpp"))
        rows = re.findall(r"\{(\d+), (\d+), ([-0-9.e]+)f, ([-0-9.e]+)f, ([-0-9.e]+)f, "
                          r"([-0-9.e]+)f, ([-0-9.e]+)f\}", src)
        self.assertEqual(len(rows), 8)
        for c, row in zip(optics.CHANNELS, rows):
            self.assertEqual((c.first_nm, c.last_nm), (int(row[0]), int(row[1])))
            for mine, theirs in zip((c.no2_coef, c.o3_c0, c.o3_c1, c.o3_c2, c.depol), row[2:]):
                self.assertEqual(np.float32(mine), np.float32(float(theirs)))

    def test_channel_by_truncated_wavelength(self):
        for wl, first in ((297.99, None), (298.0, 298), (308.5, None), (329.99, None),
                          (330.0, 330), (334.99, 330), (335.0, None), (368.2, 364),
                          (442.9, 438), (443.0, None), (float("nan"), None)):
            c = optics.channel_of(wl)
            self.assertEqual(None if c is None else c.first_nm, first, wl)


class Solar(unittest.TestCase):
    def test_zenith_angle_against_the_arm_radiometer(self):
        # ARM gives the apparent angle, with the shadowband's 5-s lag added.
        with open(ARM_SZA) as f:
            lat, lon, alt = (float(x) for x in re.findall(r"lat ([-\d.]+) lon ([-\d.]+) alt "
                                                            r"([-\d.]+)", f.readline())[0])
            rows = list(csv.DictReader(f))
        checked = 0
        for r in rows:
            t = mfrsr.parse_time(r["time"]) + datetime.timedelta(seconds=5)
            arm = float(r["solar_zenith_angle_deg"])
            if arm < 80:
                self.assertAlmostEqual(solar.solar_zenith(t, lat, lon, alt, refraction=True), arm,
                                       delta=0.01)
                checked += 1
        self.assertGreater(checked, 25)

    def test_earth_sun_distance_and_day_of_year(self):
        worst = max(abs(solar.earth_sun_distance(t) - solar.ephem_distance(t))
                    for t in (utc(2000, 1, 1) + datetime.timedelta(days=5 * k)
                              for k in range(0, 365 * 30 // 5)))
        self.assertLess(worst, 1e-4)
        for inv in aeronet.read_inversions(GSFC_ALL):
            self.assertAlmostEqual(solar.day_of_year_fraction(inv.time),
                                   inv.values["doy_fraction"], delta=1e-6)


class Measurement:
    def __init__(self, time, wl, direct, sza):
        self.time, self.wavelength_nm, self.direct_normal, self.sza_deg = time, wl, direct, sza


def langley_day(date, lon, v0_1au, tau, dips=0, seed=0):
    """Direct-normal signals of one day every 2 minutes at a site of latitude
    37 N, with `dips` cloud passages cutting the beam."""
    rnd = np.random.default_rng(seed)
    out = []
    t = datetime.datetime.combine(date, datetime.time(0), tzinfo=UTC) - \
        datetime.timedelta(hours=lon / 15.0)   # local midnight
    r = solar.earth_sun_distance(t + datetime.timedelta(hours=12))
    for k in range(0, 24 * 30):
        when = t + datetime.timedelta(minutes=2 * k)
        sza = solar.solar_zenith(when, 37.0, lon)
        if sza >= 85:
            continue
        m = optics.airmass_kasten_young(sza)
        v = v0_1au / r ** 2 * math.exp(-tau * m) * (1 + 0.002 * rnd.standard_normal())
        out.append(Measurement(when, 332.0, v, sza))
    for k in rnd.choice(len(out), dips, replace=False):
        out[k].direct_normal *= rnd.uniform(0.3, 0.9)
    return out


class Langley(unittest.TestCase):
    def test_clear_half_days_recover_v0_and_cloudy_ones_are_rejected(self):
        clear = langley_day(datetime.date(2021, 3, 29), -98.3, 2.0, 0.9, dips=6, seed=1)
        cloudy = langley_day(datetime.date(2021, 3, 30), -98.3, 2.0, 0.9, dips=200, seed=2)
        v0, days = langley.calibrate(clear + cloudy, -98.3, optics.airmass_kasten_young)
        verdict = {(d.date.day, d.half): d.accepted for d in days}
        self.assertEqual(verdict, {(29, "am"): True, (29, "pm"): True,
                                   (30, "am"): False, (30, "pm"): False})
        self.assertAlmostEqual(v0[332.0] / 2.0, 1.0, delta=0.003)
        for d in days:
            if d.accepted:
                self.assertAlmostEqual(d.tau, 0.9, delta=0.005)
                self.assertLess(d.kept, d.points)   # the cloud dips went
            self.assertIn(f"Langley {d.date} {d.half} 332 nm", d.describe())


class Pairing(unittest.TestCase):
    def test_nearest_inversion_within_the_window(self):
        inv = [utc(2023, 6, 6, 12, 0, 0), utc(2023, 6, 6, 13, 0, 0)]
        w = 30 * 60
        cases = [
            (utc(2023, 6, 6, 11, 30, 0), 0),       # exactly at the window's edge
            (utc(2023, 6, 6, 11, 29, 59), None),   # one second beyond it
            (utc(2023, 6, 6, 12, 30, 0), 0),       # equally near both: the earlier
            (utc(2023, 6, 6, 12, 30, 1), 1),
            (utc(2023, 6, 6, 13, 30, 0), 1),
            (utc(2023, 6, 6, 15, 0, 0), None),     # outside every window
        ]
        self.assertEqual(match.pair(inv, [c[0] for c in cases], w), [c[1] for c in cases])
        # Equal times given in the reverse order still go to the earlier one.
        self.assertEqual(match.pair(inv[::-1], [utc(2023, 6, 6, 12, 30, 0)], w), [1])


def run_match(*args, cwd=None):
    return fx.run_tool("uvssa-match", *args, cwd=cwd)


class CommandLine(fx.TempDir, unittest.TestCase):
    def test_real_gsfc_inversions_with_a_uv_table(self):
        out = os.path.join(self.tmp, "m")
        r = run_match("--inversion", GSFC_ALL, "--mfrsr", GSFC_UV, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        for line in ("inversions: 27 read, 3 used, 24 dropped",
                     "inversions dropped, refractive index missing: 5",
                     "inversions dropped, no measurement within the window: 19",
                     "measurements: 10 read, 8 matched, 2 unmatched (outside every window), "
                     "0 dropped"):
            self.assertIn(line, r.stderr)
        blocks = matchfile.read(out, "uvssa")
        times = [tuple(int(x) for x in inv[:6]) for inv, _ in blocks]
        self.assertEqual(times, [(6, 7, 2021, 13, 17, 53), (6, 6, 2023, 12, 41, 51),
                                 (29, 6, 2023, 12, 44, 16)])
        self.assertEqual([len(m) for _, m in blocks], [4, 2, 2])
        smoke_inv, smoke_meas = blocks[1]
        P = matchfile.INVERSION_POS
        for name, value in (("aot440m", 2.814157), ("ri440", 0.011944), ("rr670", 1.5483),
                            ("vf", 0.275), ("rvc", 4.774), ("lnsc", 0.601),
                            ("alb_value", 0.0351), ("aot340m", matchfile.MARKER)):
            self.assertEqual(np.float32(smoke_inv[P[name] - 1]), np.float32(value), name)
        M = matchfile.MEASUREMENT_POS
        m = smoke_meas[0]
        self.assertEqual([m[M["hh"] - 1], m[M["mm"] - 1], m[M["mfrsr_ldir"] - 1]], [12, 35, 332])
        # Pressure from the standard atmosphere at 87 m; zenith angle from the site.
        self.assertAlmostEqual(m[M["surfpr"] - 1], optics.standard_pressure(87.0), places=3)
        self.assertAlmostEqual(m[M["mfrsr_sza"] - 1],
                               solar.solar_zenith(utc(2023, 6, 6, 12, 35), 38.9925, -76.839833,
                                                  87.0), places=4)
        # The table was made with AOD(440) 2.8142 and an Angstrom exponent of 1.6,
        # the ozone along its own air mass (which changes the AOD by 1.3e-4 here).
        self.assertAlmostEqual(m[M["mfrsr_aot"] - 1], 2.8142 * (332 / 440) ** -1.6, delta=2e-5)

    def test_albedo_option_and_aod_file_and_variant_lengths(self):
        out = os.path.join(self.tmp, "m")
        aod = os.path.join(self.tmp, "gsfc.lev20")
        fx.write_file(aod, "\n" * 6 + "Date(dd:mm:yyyy),Time(hh:mm:ss),AOD_500nm,AOD_380nm,"
                      "AOD_340nm,Ozone(Dobson),NO2(Dobson)\n"
                      "06:06:2023,12:30:00,2.1,2.9,3.2,300.0,0.5\n"
                      "06:06:2023,12:50:00,2.2,3.0,-999.000000,301.0,0.6\n")
        r = run_match("--inversion", GSFC_ALL, "--mfrsr", GSFC_UV, "--aod", aod, "--albedo",
                      "0.07", "--program", "uvssa_var", "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        blocks = matchfile.read(out, "uvssa_var")
        P = matchfile.INVERSION_POS
        inv = blocks[1][0]
        self.assertEqual(len(inv), 155)
        self.assertEqual(len(blocks[1][1][0]), 30)
        # Nearest AOD record with a value: 12:50 for 500 and 380, 12:30 for 340.
        self.assertEqual([np.float32(inv[P[n] - 1]) for n in ("aot500m", "aot380m", "aot340m")],
                         [np.float32(2.2), np.float32(3.0), np.float32(3.2)])
        self.assertEqual(np.float32(inv[P["alb_value"] - 1]), np.float32(0.07))

    def test_columns_from_the_aod_file_and_drop_reasons(self):
        # No ozone/NO2 in the table: taken from the AOD file; no V0: dropped.
        table = os.path.join(self.tmp, "uv.csv")
        fx.write_file(table, "wavelength_nm,time,total,diffuse,direct_normal,v0,extra\n"
                      "332,2023-06-06T12:35:00Z,0.3,0.3,0.01,1.2,x\n"
                      "368,2023-06-06T12:35:00,0.3,0.3,0.01,,x\n"
                      "500,2023-06-06T12:35:00Z,0.3,0.3,0.01,1.2,x\n"
                      "332,2023-06-06T08:35:00-04:00,0.3,0.3,0,1.2,x\n")
        aod = os.path.join(self.tmp, "gsfc.lev20")
        fx.write_file(aod, "\n" * 6 + "Date(dd:mm:yyyy),Time(hh:mm:ss),Ozone(Dobson),"
                      "NO2(Dobson)\n06:06:2023,12:00:00,301.5,0.61\n")
        out = os.path.join(self.tmp, "m")
        r = run_match("--inversion", GSFC_ALL, "--mfrsr", table, "--aod", aod,
                      "--site-pressure", "990", "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        for line in ("measurements: 4 read, 1 matched, 0 unmatched (outside every window), "
                     "3 dropped", "dropped, no V0 for the channel: 1",
                     "dropped, wavelength outside the channel table: 1",
                     "dropped, no direct beam (direct_normal <= 0): 1"):
            self.assertIn(line, r.stderr)
        (_, meas), = matchfile.read(out, "uvssa")
        M = matchfile.MEASUREMENT_POS
        self.assertEqual([np.float32(meas[0][M[n] - 1]) for n in ("ozone", "no2", "no2_alt",
                                                                  "surfpr")],
                         [np.float32(x) for x in (301.5, 0.61, 0.61, 990)])
        self.assertEqual([np.float32(meas[0][M[n] - 1]) for n in ("no2_uncertainty",
                                                                  "no2_delta_time")],
                         [np.float32(-9.99)] * 2)

    def test_help_and_usage_errors(self):
        r = run_match("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("usage: uvssa-match", r.stdout)
        for args in (("--inversion", GSFC_ALL, "--mfrsr", GSFC_UV),             # no -o
                     ("--inversion", GSFC_ALL, "--mfrsr", GSFC_UV, "--v0", "x", "--langley",
                      "-o", os.path.join(self.tmp, "m"))):
            r = run_match(*args)
            self.assertEqual(r.returncode, 2, args)
        r = run_match("--inversion", os.path.join(self.tmp, "none.all"), "--mfrsr", GSFC_UV,
                      "-o", os.path.join(self.tmp, "m"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("none.all: No such file or directory", r.stderr)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_malformed_table_names_file_line_and_column(self):
        header = "time,wavelength_nm,total,diffuse,direct_normal,v0\n"
        good = "2023-06-06T12:35:00Z,332,0.3,0.3,0.01,1.2\n"
        cases = [
            ("time,wavelength_nm,total,direct_normal\n" + good,
             "uv.csv:1: missing column 'diffuse'"),
            (header + good + "2023-06-06 25:00,332,0.3,0.3,0.01,1.2\n",
             "uv.csv:3: column 'time': not an ISO 8601 time: '2023-06-06 25:00'"),
            (header + "2023-06-06T12:35:00Z,332,abc,0.3,0.01,1.2\n",
             "uv.csv:2: column 'total': not a number: 'abc'"),
            (header + "2023-06-06T12:35:00Z,332,0.3\n", "uv.csv:2: 3 fields, the header names 6"),
            ("", "uv.csv:1: empty file"),
        ]
        for text, message in cases:
            with self.subTest(message):
                table = os.path.join(self.tmp, "uv.csv")
                out = os.path.join(self.tmp, "m")
                fx.write_file(table, text)
                fx.write_file(out, "previous\n")
                r = run_match("--inversion", GSFC_ALL, "--mfrsr", table, "-o", out)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.replace(self.tmp + "/", ""))
                self.assertEqual(fx.read_text(out), "previous\n")
                self.assertEqual(sorted(os.listdir(self.tmp)), ["m", "uv.csv"])

    def test_langley_calibration_from_the_table(self):
        meas = langley_day(datetime.date(2023, 6, 6), -76.84, 1.5, 0.8, dips=4, seed=3)
        table = os.path.join(self.tmp, "uv.csv")
        rows = ["time,wavelength_nm,total,diffuse,direct_normal,ozone_du,no2_du"]
        for m in meas:
            rows.append(f"{m.time.isoformat()},332,0.5,0.3,{m.direct_normal!r},300,0.4")
        fx.write_file(table, "\n".join(rows) + "\n")
        out = os.path.join(self.tmp, "m")
        r = run_match("--inversion", GSFC_ALL, "--mfrsr", table, "--langley", "--lat", "37",
                      "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(re.findall(r"Langley 2023-06-06 (am|pm) 332 nm: .* accepted",
                                        r.stderr)), 2, r.stderr)
        v0 = float(re.search(r"Langley V0 at 1 AU, 332 nm: (\S+)", r.stderr).group(1))
        self.assertAlmostEqual(v0 / 1.5, 1.0, delta=0.003)
        _, meas_rec = matchfile.read(out, "uvssa")[0]
        M = matchfile.MEASUREMENT_POS
        r_au = solar.earth_sun_distance(utc(2023, 6, 6, 12))
        self.assertAlmostEqual(meas_rec[0][M["mfrsr_v0raw"] - 1], v0 / r_au ** 2, delta=1e-5)


@unittest.skipUnless(fx.programs_available(), "needs the built programs (UVSSA_BIN_DIR)")
class RealDataThroughThePrograms(fx.TempDir, unittest.TestCase):
    def test_both_programs_run_the_gsfc_match_file_to_the_end(self):
        for program in ("uvssa", "uvssa_var"):
            with self.subTest(program):
                out = os.path.join(self.tmp, program + ".match")
                r = run_match("--program", program, "--inversion", GSFC_ALL, "--mfrsr", GSFC_UV,
                              "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                work = os.path.join(self.tmp, program)
                p = fx.run_program(program, out, work)
                self.assertEqual(p.returncode, 0, p.stdout[-2000:] + p.stderr)
                self.assertEqual(p.stdout.rstrip().splitlines()[-1].strip(),
                                 "end of AERONET file encountered !!")
                self.assertEqual(p.stdout.count("mfrsr measurement processed:"), 8)
                table = os.path.join(work, layouts.layout_of(program).table_file)
                table = fx.read_text(table).splitlines()
                self.assertEqual(len(table), 1 + 8)


def csv_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def twin_bound(layout, q):
    """The acceptance band of a fit in its fitted quantity q (see examples/twin_check.py)."""
    return max(layout.tol * q, layout.tol) if layout.relative_tol else layout.tol


# Measurement positions that uvssa-match derives rather than copies.
DERIVED = {"dayofyear", "mfrsr_v0raw", "airmass", "earth_sun_au", "tau_no2", "aot_aer",
           "mfrsr_aot", "tau_ray", "tau_ozn"}


@unittest.skipUnless(fx.programs_available(), "needs the built programs (UVSSA_BIN_DIR)")
class RoundTrip(fx.TempDir, unittest.TestCase):
    """Synthetic data -> UV-MFRSR table, .all, .lev20 -> uvssa-match -> the
    match file uvssa-synth writes directly -> the programs get k back."""

    def test_synthetic_data_through_uvssa_match(self):
        synth = os.path.join(self.tmp, "synth")
        env = dict(os.environ, PATH=fx.BIN + os.pathsep + os.environ.get("PATH", ""))
        subprocess.run([os.path.join(fx.BIN, "uvssa-synth"), "--out", synth, "--example",
                        os.path.join(PROJECT, "examples"), "--inversions", "3",
                        "--per-inversion", "3", "--seed", "11", "--frozen-phase"], env=env, check=True,
                       capture_output=True, timeout=1200)
        truth = csv_rows(os.path.join(synth, "truth.csv"))
        sens = {(r["program"], r["block"], r["record"]): r
                for r in csv_rows(os.path.join(synth, "sensitivity.csv"))}
        M = matchfile.MEASUREMENT
        for layout in layouts.LAYOUTS:
            program = layout.program
            with self.subTest(program):
                out = os.path.join(self.tmp, program + ".match")
                r = run_match("--program", program, "--inversion",
                              os.path.join(synth, "synth.all"), "--aod",
                              os.path.join(synth, "synth.lev20"), "--mfrsr",
                              os.path.join(synth, f"uvmfrsr.{program}.csv"), "--window", "720",
                              "--airmass", "plane",
                              # The synthetic inversions span low AODs and place every
                              # inversion at a latitude of its own.
                              "--min-aod440", "0", "--allow-other-site", "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                direct = matchfile.read(os.path.join(synth, layout.match_file), program)
                ours = matchfile.read(out, program)
                self.assertEqual([len(b[1]) for b in ours], [len(b[1]) for b in direct])
                for (inv_a, meas_a), (inv_b, meas_b) in zip(direct, ours):
                    np.testing.assert_array_equal(np.float32(inv_b), np.float32(inv_a))
                    for rec_a, rec_b in zip(meas_a, meas_b):
                        for pos, (a, b) in enumerate(zip(rec_a, rec_b), start=1):
                            if M.get(pos) in DERIVED:
                                self.assertAlmostEqual(b, a, delta=1e-6 * max(1, abs(a)),
                                                       msg=f"position {pos}")
                            else:
                                self.assertEqual(np.float32(b), np.float32(a), f"position {pos}")

                work = os.path.join(self.tmp, program)
                p = fx.run_program(program, out, work)
                self.assertEqual(p.returncode, 0, p.stderr)
                df = read_table(os.path.join(work, layout.table_file))
                table = {(int(r.hh), int(r.mm), int(r.sec), round(float(r.lam))): r
                         for r in df.itertuples()}
                checked = 0
                for t in truth:
                    if t["program"] != program or float(t["sza_deg"]) > layout.sza_limit:
                        continue
                    got = table[(int(t["hh"]), int(t["mm"]), int(t["sec"]),
                                 round(float(t["lam_nm"])))]
                    s = sens[(program, t["block"], t["record"])]
                    bound = 1.5 * (twin_bound(layout, float(s["q_true"])) + 2e-4) / \
                        abs(float(s["dq_dk"]))
                    self.assertLessEqual(abs(float(got.k_real) - float(t["k_true"])), bound,
                                         f"block {t['block']} record {t['record']}")
                    checked += 1
                self.assertGreater(checked, 3)


if __name__ == "__main__":
    unittest.main()
