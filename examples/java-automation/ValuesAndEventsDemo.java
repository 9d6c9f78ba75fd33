package com.halvex.wendax.examples;

import com.halvex.wendax.ComException;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.ComThread;
import com.halvex.wendax.Dispatch;
import com.halvex.wendax.EventConnection;
import com.halvex.wendax.Ref;
import java.math.BigDecimal;
import java.time.Instant;
import java.time.LocalDateTime;
import java.util.Arrays;

/**
 * Beyond plain late binding: 64-bit and exact decimal values, out and in-out arguments through
 * {@link Ref}, events of the catalog reaching a Java listener (also from a thread of the server's
 * own), the running catalog found by its ProgID, all on an STA thread that {@link ComThread}
 * runs.
 */
public final class ValuesAndEventsDemo {
    private ValuesAndEventsDemo() {}

    static void say(String text) {
        System.out.println("  " + text);
    }

    /** The catalog's events, by name. */
    public static final class Printer {
        public void itemAdded(String name) {
            say("    event ItemAdded(" + name + ") on thread \"" + Thread.currentThread().getName() + "\"");
        }

        public void itemRemoved(String name) {
            say("    event ItemRemoved(" + name + ") on thread \"" + Thread.currentThread().getName() + "\"");
        }
    }

    public static void main(String[] args) throws Exception {
        try (ComThread sta = ComThread.startSta("catalog STA")) {
            sta.run(ValuesAndEventsDemo::run);
        }
    }

    static void run() {
        say("on thread \"" + Thread.currentThread().getName() + "\", started by ComThread.startSta");
        try (Dispatch catalog = Dispatch.create("Wendax.Catalog")) {
            Object units = catalog.call("AddUnits", 4_000_000_000L, 5_000_000_000L);
            say("AddUnits(4000000000L, 5000000000L) = " + units + " (" + units.getClass().getSimpleName() + ", VT_I8)");
            Object cy = catalog.call("CurrencyTotal", Dispatch.currency(new BigDecimal("19.99")), 3);
            say("CurrencyTotal(currency 19.99, 3) = " + cy + " (VT_CY, 4 decimal places)");
            Object dec = catalog.call("DecimalTotal", new BigDecimal("1234567890.1234567890123456789"), 2);
            say("DecimalTotal(1234567890.1234567890123456789, 2) = " + dec + " (VT_DECIMAL, exact)");
            Instant now = Instant.parse("2026-12-18T21:43:39.250Z");
            say("Echo(Instant " + now + ") as Instant = " + catalog.call(Instant.class, "Echo", now));
            say("Echo(2024-02-29T13:45:30.123) as LocalDateTime = "
                    + catalog.call(LocalDateTime.class, "Echo", LocalDateTime.of(2024, 2, 29, 13, 45, 30, 123_000_000)));
            say("Echo(byte[]{1, 2, -1}) = " + Arrays.toString((byte[]) catalog.call("Echo", (Object) new byte[] {1, 2, -1})));
            say("Echo(2.5) as Integer = " + catalog.call(Integer.class, "Echo", 2.5) + " (VariantChangeType rounds to even)");
            try {
                catalog.call(Integer.class, "Echo", 5_000_000_000L);
            } catch (ComException e) {
                say(String.format("Echo(5000000000L) as Integer threw ComException 0x%08X (DISP_E_OVERFLOW)", e.getCode()));
            }

            Ref<Integer> count = new Ref<>(10);
            catalog.call("Advance", count, 5);
            say("Advance(Ref 10, 5): the server changed the holder to " + count.get());

            Printer printer = new Printer();
            try (EventConnection events = catalog.events(printer)) {
                say("events(listener), then Add(\"lamp\"), Remove(\"lamp\") and AddFromWorker(\"far\"):");
                ((ComObjectProxy) catalog.call("Add", "lamp", 12)).release();
                catalog.call("Remove", "lamp");
                catalog.call("AddFromWorker", "far", 3);
            }
            ((ComObjectProxy) catalog.call("Add", "quiet", 1)).release();
            say("after close: Add(\"quiet\") fired to nobody");

            Ref<String> title = Ref.of(String.class);
            Ref<Integer> items = Ref.of(Integer.class);
            catalog.call("Describe", title, items);
            say("Describe(out title, out count) = \"" + title.get() + "\", " + items.get());

            catalog.put("Title", "The running catalog");
            catalog.call("SetActive", true);
            try (Dispatch running = Dispatch.active("Wendax.Catalog")) {
                say("Dispatch.active(\"Wendax.Catalog\") found \"" + running.get("Title") + "\" with "
                        + running.get("Count") + " items");
            }
            catalog.call("SetActive", false);
            try {
                Dispatch.active("Wendax.Catalog");
            } catch (ComException e) {
                say(String.format("after SetActive(false): Dispatch.active threw ComException 0x%08X (MK_E_UNAVAILABLE)",
                        e.getCode()));
            }
        }
    }
}
