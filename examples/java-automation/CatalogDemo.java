package com.halvex.wendax.examples;

import com.halvex.wendax.ComException;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.Dispatch;
import com.halvex.wendax.INativeObject;
import com.halvex.wendax.MissingVariant;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.WendaxUtilities;
import java.text.SimpleDateFormat;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Date;
import java.util.GregorianCalendar;
import java.util.List;

/**
 * Java drives the example catalog server late-bound with {@link Dispatch}: it creates the catalog,
 * adds items, reads their properties, walks the collection, passes arrays and dates both ways,
 * receives a COM error as a {@link ComException} and hands the catalog a Java object that the
 * catalog calls back.
 */
public final class CatalogDemo {
    private static final SimpleDateFormat DAY = new SimpleDateFormat("yyyy-MM-dd");

    /** Called by the catalog, through COM, for each item: Visit(item). */
    public static final class PriceList {
        private final List<String> lines = new ArrayList<>();

        public boolean visit(Object item) {
            try (Dispatch d = Dispatch.of((INativeObject) item)) {
                lines.add(d.get("Name") + " at " + d.get("Price"));
            }
            ((ComObjectProxy) item).release();
            return true;
        }
    }

    private CatalogDemo() {}

    static Date day(int year, int month, int dayOfMonth) {
        return new GregorianCalendar(year, month - 1, dayOfMonth).getTime();
    }

    static void say(String text) {
        System.out.println("  " + text);
    }

    public static void main(String[] args) {
        WendaxUtilities.loadWendax();
        try (Dispatch catalog = Dispatch.create("Wendax.Catalog")) {
            catalog.put("Title", "Office supplies");
            say("created Wendax.Catalog, titled \"" + catalog.get("Title") + "\"");

            // Add(name, price, [date]): the date is optional.
            release(catalog.call("Add", "lamp", "12.50", day(2024, 3, 1)));
            release(catalog.call("Add", "chair", 40, day(2024, 5, 20)));
            release(catalog.call("Add", "desk", 99.99, MissingVariant.VALUE));
            say("added 3 items; Count = " + catalog.get("Count"));

            try (Dispatch lamp = Dispatch.of((INativeObject) catalog.get("Item", 1))) {
                say("Item(1): Name = " + lamp.get("Name") + ", Price = " + lamp.get("Price")
                        + ", Added = " + DAY.format((Date) lamp.get("Added")));
            }
            try (Dispatch desk = Dispatch.of((INativeObject) catalog.get("Item", "desk"))) {
                say("Item(\"desk\") was added without a date: Added = " + DAY.format((Date) desk.get("Added")));
            }

            StringBuilder walk = new StringBuilder();
            for (Object element : catalog) {
                try (Dispatch item = Dispatch.of((INativeObject) element)) {
                    walk.append(walk.length() == 0 ? "" : ", ").append(item.get("Name"));
                }
                release(element);
            }
            say("for each item: " + walk);

            say("Names() = " + Arrays.toString((String[]) catalog.call("Names")));
            int set = (Integer) catalog.call("SetPrices", new double[] {14.25, 38, 89.5});
            say("SetPrices(double[]{14.25, 38, 89.5}) set " + set + "; Prices() = "
                    + Arrays.toString((Object[]) catalog.call("Prices")));
            say("AddedBetween(2024-01-01, 2024-12-31) = " + Arrays.toString(
                    (String[]) catalog.call("AddedBetween", day(2024, 1, 1), day(2024, 12, 31))));
            say("Quote(2, 3) = " + catalog.call("Quote", 2, 3));

            try {
                catalog.call("Remove", "sofa");
            } catch (ComException e) {
                say(String.format("Remove(\"sofa\") threw ComException: code 0x%08X, source %s, description \"%s\"",
                        e.getCode(), e.getSource(), e.getDescription()));
            }

            PriceList visitor = new PriceList();
            Object visited = catalog.call("ForEach", visitor);
            say("ForEach(Java visitor) visited " + visited + " items; the catalog called back:");
            for (String line : visitor.lines) {
                say("    " + line);
            }
        } finally {
            NativeObject.Finalize();
        }
    }

    private static void release(Object comObject) {
        ((ComObjectProxy) comObject).release();
    }
}
